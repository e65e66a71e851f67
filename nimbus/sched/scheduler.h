// Scheduler: delayed and repeating callbacks on one lazily started worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "nimbus/sched/callback.h"

namespace nimbus {

// Milliseconds, for delays and repeat intervals.
using ScheduleTime = std::uint64_t;

namespace sched_internal {
// The queue, its mutex and condition variables, shared by a scheduler and its requests
// (so handles may outlive the scheduler); and one request. Defined in scheduler.cc.
struct SchedulerState;
struct ScheduledRequest;
}  // namespace sched_internal

// The caller's view of one scheduled request. Copyable; an empty handle does nothing.
class RequestHandle {
 public:
  RequestHandle() = default;

  // Stops the request from running (again). True if this call cancelled it; false when
  // already cancelled, or a one-shot request that has already run. Any thread; blocks
  // while the request's callback is running on another thread (from the callback
  // itself, it does not wait).
  bool Cancel();
  bool IsCancelled() const;
  // True once the callback has run at least once. Waits like Cancel.
  bool IsTriggered() const;
  bool IsValid() const { return request_ != nullptr; }

 private:
  friend class Scheduler;
  explicit RequestHandle(std::shared_ptr<sched_internal::ScheduledRequest> request)
      : request_(std::move(request)) {}

  // Shares the request's block of storage (and through it the scheduler's state), which
  // is reused only once neither the queue nor any handle holds one of its requests.
  std::shared_ptr<sched_internal::ScheduledRequest> request_;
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
  RequestHandle Enqueue(std::function<void()>&& function, ScheduleTime delay_ms,
                        ScheduleTime repeat_ms);

  const std::shared_ptr<sched_internal::SchedulerState> state_;
  std::thread worker_;  // guarded by state_'s mutex (started once)
};

}  // namespace nimbus
