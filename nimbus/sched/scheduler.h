// Scheduler: delayed and repeating callbacks on one lazily started worker thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "nimbus/sched/callback.h"

namespace nimbus {

// Milliseconds, for delays and repeat intervals.
using ScheduleTime = std::uint64_t;

// One scheduled request, shared by the scheduler and its handles; defined in
// scheduler.cc.
struct ScheduledRequest;
struct RequestBlock;
struct RequestBlockPool;

// The caller's view of one scheduled request. Copyable; an empty handle does nothing.
class RequestHandle {
 public:
  RequestHandle() = default;
  RequestHandle(const RequestHandle& other);
  RequestHandle(RequestHandle&& other) noexcept : request_(other.request_) {
    other.request_ = nullptr;
  }
  RequestHandle& operator=(RequestHandle other) noexcept {
    std::swap(request_, other.request_);
    return *this;
  }
  ~RequestHandle();

  // Stops the request from running (again). True if this call cancelled it; false when
  // already cancelled, or a one-shot request that has already run. Any thread; waits
  // while the request's callback is running on another thread.
  bool Cancel();
  bool IsCancelled() const;
  // True once the callback has run at least once.
  bool IsTriggered() const;
  bool IsValid() const { return request_ != nullptr; }

 private:
  friend class Scheduler;
  // Takes over one reference.
  explicit RequestHandle(ScheduledRequest* request) : request_(request) {}

  ScheduledRequest* request_ = nullptr;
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
  // A FIFO of requests linked through their `next`.
  struct RequestList {
    ScheduledRequest* head = nullptr;
    ScheduledRequest* tail = nullptr;
    bool empty() const { return head == nullptr; }
    void PushBack(ScheduledRequest* request);
    ScheduledRequest* PopFront();
  };
  struct Later {
    bool operator()(const ScheduledRequest* a, const ScheduledRequest* b) const;
  };

  // Queues a new request holding `function`; it starts with two references, the queue's
  // and the returned handle's.
  RequestHandle Enqueue(std::function<void()> function, ScheduleTime delay_ms,
                        ScheduleTime repeat_ms);
  // The earliest request by (due time, id), or null; with mutex_ held.
  ScheduledRequest* PeekLocked() const;
  ScheduledRequest* PopLocked();
  void WorkerLoop();

  std::mutex mutex_;
  std::condition_variable wake_up_;
  std::thread worker_;              // guarded by mutex_ (started once)
  // The worker waits and no wake-up is on its way to it; guarded by mutex_.
  bool worker_waiting_ = false;
  std::uint64_t last_request_id_ = 0;  // guarded by mutex_
  std::atomic<bool> terminating_{false};  // written under mutex_
  bool running_repeat_ = false;     // guarded by mutex_: the worker runs a repeating request
  // Requests ordered by (due time, id): delayed and repeating ones in a min-heap;
  // immediate ones in arrival order, which is already that order (ids and due times
  // only grow), so they skip the heap.
  std::vector<ScheduledRequest*> heap_;  // guarded by mutex_; each holds a reference
  RequestList immediate_;                // guarded by mutex_; each holds a reference
  std::size_t immediate_repeats_ = 0;  // guarded by mutex_: repeating requests in immediate_
  // Requests are carved from blocks, one allocation for many requests: the block being
  // handed out, and how many of its requests are taken.
  RequestBlock* block_ = nullptr;  // guarded by mutex_
  // Emptied blocks kept for reuse; shared with the blocks handed out.
  const std::shared_ptr<RequestBlockPool> block_pool_;
  std::size_t block_used_ = 0;     // guarded by mutex_
  // Set when immediate_ goes from empty to not, cleared by the worker before it polls
  // this instead of sleeping. Last and on a cache line of its own: the polling reads it
  // in a loop while the producer writes the fields above.
  alignas(64) std::atomic<bool> immediate_queued_{false};
};

}  // namespace nimbus
