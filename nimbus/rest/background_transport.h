// The process-wide transfer thread that drives one curl multi handle.
#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "nimbus/rest/controller_state.h"
#include "nimbus/rest/curl_handles.h"
#include "nimbus/rest/curl_request.h"

namespace nimbus::rest {

class Request;
class Response;
class TransportCurl;

// Takes actions from any thread through a FIFO queue and runs every libcurl call
// of every transfer on its own thread. Idle (no active transfer) it blocks on a
// condition variable; while transfers run it waits in curl_multi_poll, which a
// queued action interrupts.
class BackgroundTransport {
 public:
  // Creates the multi handle and starts the thread; null (logged as an assertion)
  // when libcurl cannot create the multi handle.
  static std::unique_ptr<BackgroundTransport> Create();
  // Starts the thread over `multi`; use Create.
  explicit BackgroundTransport(CurlMultiPtr multi);
  BackgroundTransport(const BackgroundTransport&) = delete;
  BackgroundTransport& operator=(const BackgroundTransport&) = delete;

  // Cancels every queued and active transfer (each completes as cancelled), shuts
  // the thread down and joins it. Must not run on the background thread.
  ~BackgroundTransport();

  // Queues a transfer. The waiting caller is released by its completion.
  void Start(TransportCurl* transport, CURL* easy, Request* request, Response* response,
             std::shared_ptr<ControllerState> controller);
  // Drops the transfer's queued start (completing it as cancelled) or queues a
  // cancel of the active one. False when neither was found.
  bool Cancel(TransportCurl* transport, Response* response);
  // Queue a pause / resume of the transfer of `response`.
  void Pause(Response* response);
  void Resume(Response* response);

 private:
  enum class ActionKind { kStart = 0, kCancel = 1, kPause = 2, kResume = 3, kShutdown = 4 };
  struct Action {
    ActionKind kind;
    TransportCurl* transport = nullptr;
    CURL* easy = nullptr;
    Request* request = nullptr;
    Response* response = nullptr;
    std::shared_ptr<ControllerState> controller;
  };

  void Queue(Action action);
  // Wakes the thread from its idle wait or from curl_multi_poll.
  void Wake();
  // Both with mutex_ held.
  bool CancelLocked(TransportCurl* transport, Response* response,
                    std::deque<Action>* dropped);
  static void CompleteDropped(Action& action);

  void Run();
  void RunAction(Action& action, bool* shutting_down);
  void PerformAndReap();
  std::unique_ptr<CurlRequest> TakeActive(Response* response);
  void CancelAllActive();

  CurlMultiPtr multi_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Action> queue_;                                  // guarded by mutex_
  std::map<Response*, std::unique_ptr<CurlRequest>> active_;  // guarded by mutex_
  bool polling_ = false;  // guarded by mutex_; the thread is in or entering a poll
  std::thread thread_;
};

// Runs `action` on the process-wide instance while holding the lock that keeps it
// alive (InitTransportCurl / CleanupTransportCurl take the same lock). False, with
// `action` not run, when the background transport is not running. Any thread.
bool WithBackgroundTransport(const std::function<void(BackgroundTransport&)>& action);

}  // namespace nimbus::rest
