// Scheduler: delayed and repeating callbacks on one lazily started worker thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nimbus/sched/callback.h"

namespace nimbus {

// Milliseconds, for delays and repeat intervals.
using ScheduleTime = std::uint64_t;

// Shared between a queued request and its RequestHandle.
struct RequestStatusBlock {
  explicit RequestStatusBlock(bool repeat) : repeat(repeat) {}
  // Held while the request's callback runs, so Cancel waits for a running callback.
  // Recursive, so a callback may cancel or query its own request.
  std::recursive_mutex mutex;
  bool cancelled = false;  // guarded by mutex
  bool triggered = false;  // guarded by mutex
  const bool repeat;
};

// The caller's view of one scheduled request. Copyable; an empty handle does nothing.
class RequestHandle {
 public:
  RequestHandle() = default;
  explicit RequestHandle(std::shared_ptr<RequestStatusBlock> status)
      : status_(std::move(status)) {}

  // Stops the request from running (again). True if this call cancelled it; false when
  // already cancelled, or a one-shot request that has already run. Any thread; waits
  // while the request's callback is running on another thread.
  bool Cancel();
  bool IsCancelled() const;
  // True once the callback has run at least once.
  bool IsTriggered() const;
  bool IsValid() const { return status_ != nullptr; }

 private:
  std::shared_ptr<RequestStatusBlock> status_;
};

// Runs scheduled callbacks in due-time order (ties in scheduling order) on its own
// worker thread, started by the first Schedule. Callbacks never run concurrently with
// each other. Must not be destroyed from one of its own callbacks.
class Scheduler {
 public:
  Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  // Stops the worker (joining it) and frees queued requests unrun.
  ~Scheduler();

  // Runs `callback` after `delay_ms`, then every `repeat_ms` (0 = once), each repeat
  // timed from the start of the previous run. Any thread, including the worker. After
  // shutdown the request is accepted and never runs. Throws std::system_error if the
  // worker thread cannot be started.
  RequestHandle Schedule(std::shared_ptr<Callback> callback, ScheduleTime delay_ms = 0,
                         ScheduleTime repeat_ms = 0);
  RequestHandle Schedule(std::function<void()> function, ScheduleTime delay_ms = 0,
                         ScheduleTime repeat_ms = 0);

  // Stops the worker after the callback it is running (if any) and joins it; queued
  // requests never run. Later calls do nothing. Not from the worker thread itself.
  void ShutdownWorker();

 private:
  struct RequestData;
  using RequestPtr = std::shared_ptr<RequestData>;
  struct Later {
    bool operator()(const RequestPtr& a, const RequestPtr& b) const;
  };

  RequestHandle Enqueue(RequestPtr request, ScheduleTime delay_ms);
  // The earliest request by (due time, id), or null; with mutex_ held.
  const RequestPtr* PeekLocked() const;
  RequestPtr PopLocked();
  void WorkerLoop();

  std::mutex mutex_;
  std::condition_variable wake_up_;
  std::thread worker_;              // guarded by mutex_ (started once)
  bool worker_waiting_ = false;     // guarded by mutex_
  std::uint64_t last_request_id_ = 0;  // guarded by mutex_
  std::atomic<bool> terminating_{false};  // written under mutex_
  bool running_repeat_ = false;     // guarded by mutex_: the worker runs a repeating request
  // Requests ordered by (due time, id): delayed and repeating ones in a min-heap;
  // immediate ones in arrival order, which is already that order (ids and due times
  // only grow), so they skip the heap.
  std::vector<RequestPtr> heap_;    // guarded by mutex_
  std::deque<RequestPtr> immediate_;  // guarded by mutex_
  std::size_t immediate_repeats_ = 0;  // guarded by mutex_: repeating requests in immediate_
};

}  // namespace nimbus
