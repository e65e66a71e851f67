// The process-wide curl multi handle and the transfer thread that drives it.
#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nimbus/rest/controller_state.h"
#include "nimbus/rest/curl_handles.h"
#include "nimbus/rest/curl_request.h"

namespace nimbus::rest {

class Request;
class Response;
class TransportCurl;

// Owns the one multi handle (and so the connection cache) of every transfer. At
// any time one thread at most drives it: either a caller performing the only
// transfer there is (ClaimIdle, then PerformClaimed), or the background thread.
// Actions come from any thread through a FIFO queue and run on the background
// thread; one queued while a caller drives makes the caller hand its transfer
// over to the background thread first. Idle (no active transfer) the thread
// blocks on a condition variable; while it drives transfers it waits in
// curl_multi_poll, which a queued action interrupts, as it does a caller's.
class BackgroundTransport {
 public:
  // Creates the multi handle and starts the thread; null (logged as an error)
  // when libcurl cannot create the multi handle.
  static std::unique_ptr<BackgroundTransport> Create();
  // Starts the thread over `multi`; use Create.
  explicit BackgroundTransport(CurlMultiPtr multi);
  BackgroundTransport(const BackgroundTransport&) = delete;
  BackgroundTransport& operator=(const BackgroundTransport&) = delete;

  // Cancels every queued and active transfer, a caller-driven one included (each
  // completes as cancelled on the background thread), shuts the thread down and
  // joins it. Blocks until a driving caller has handed over. Must not run on the
  // background thread nor inside a transfer's callbacks.
  ~BackgroundTransport();

  // Queues a transfer. The waiting caller is released by its completion.
  void Start(TransportCurl* transport, CURL* easy, Request* request, Response* response,
             std::shared_ptr<ControllerState> controller);
  // Gives the calling thread the multi handle for the transfer of `response` when
  // nothing else runs: no active or queued transfer, no action pending, the
  // background thread idle. True: the caller must call PerformClaimed next, once;
  // this object stays alive until that returns. False: use Start. Does not block.
  bool ClaimIdle(Response* response);
  // Runs the claimed transfer on the calling thread: every libcurl call and
  // callback of it, its completion included, until it ends, or until an action is
  // queued (another transfer, a cancel, a pause, the shut-down); then the transfer
  // is handed to the background thread, which finishes it as if it had started it,
  // and this returns at once. Either way the caller then waits for the completion
  // as after Start. Only after a true ClaimIdle, on the same thread.
  void PerformClaimed(TransportCurl* transport, CURL* easy, Request* request,
                      Response* response, std::shared_ptr<ControllerState> controller);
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
  // Who may call libcurl on the multi handle.
  enum class Driver {
    kNone,    // nobody: the thread waits idle and a caller may claim
    kWorker,  // the background thread
    kCaller,  // the caller that claimed it, for its own transfer only
  };

  void Queue(Action action);
  // Wakes the thread from its idle wait, or a caller or the thread from
  // curl_multi_poll.
  void Wake();
  // Both with mutex_ held.
  bool CancelLocked(TransportCurl* transport, Response* response,
                    std::deque<Action>* dropped);
  static void CompleteDropped(Action& action);

  void Run();
  // Both add the transfers they end to `ended`, off the multi handle but still to
  // be completed.
  void RunAction(Action& action, bool* shutting_down,
                 std::vector<std::unique_ptr<CurlRequest>>* ended);
  void PerformAndReap(std::vector<std::unique_ptr<CurlRequest>>* ended);
  // The result libcurl ended the caller-driven transfer on `easy` with, if it has.
  bool ReapClaimed(CURL* easy, CURLcode* result);
  // Gives up the caller's claim (with mutex_ held), waking the thread when work
  // came in meanwhile.
  void ReleaseClaimLocked();
  std::unique_ptr<CurlRequest> TakeActive(Response* response);
  void CancelAllActive();

  CurlMultiPtr multi_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Action> queue_;                                  // guarded by mutex_
  // Changed only by the driver, under mutex_.
  std::map<Response*, std::unique_ptr<CurlRequest>> active_;
  // A thread not yet in its loop does not touch the multi handle either.
  Driver driver_ = Driver::kNone;       // guarded by mutex_
  Response* claimed_ = nullptr;         // guarded by mutex_; the caller-driven transfer
  bool polling_ = false;  // guarded by mutex_; the driver is in or entering a poll
  std::thread thread_;
};

// Runs `action` on the process-wide instance while holding the lock that keeps it
// alive (InitTransportCurl / CleanupTransportCurl take the same lock). False, with
// `action` not run, when the background transport is not running. Any thread.
bool WithBackgroundTransport(const std::function<void(BackgroundTransport&)>& action);

}  // namespace nimbus::rest
