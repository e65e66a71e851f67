// Scheduler: requests ordered by due time, served by one worker thread.
#include "nimbus/sched/scheduler.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace nimbus {
namespace {

// The monotonic millisecond tick, so wall-clock changes do not move due times.
ScheduleTime TickCount() {
  return static_cast<ScheduleTime>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
}

ScheduleTime SaturatingAdd(ScheduleTime a, ScheduleTime b) {
  return b > std::numeric_limits<ScheduleTime>::max() - a
             ? std::numeric_limits<ScheduleTime>::max()
             : a + b;
}

// Most requests the worker takes under one lock acquisition.
constexpr std::size_t kMaxBatch = 256;

// Longest single wait of the worker. A request due later is waited for in
// steps of this: far larger waits overflow the clock arithmetic of timed waits.
constexpr ScheduleTime kMaxWaitMs = 24ull * 60 * 60 * 1000;

}  // namespace

// One request; its status block is shared with the caller's RequestHandle. Kept small:
// the producer allocates one per request.
struct Scheduler::RequestData {
  explicit RequestData(bool repeat) : status(repeat) {}
  std::uint64_t id = 0;
  std::function<void()> function;  // a Callback is held through a small forwarding lambda
  ScheduleTime repeat_ms = 0;
  ScheduleTime due_ms = 0;
  RequestStatusBlock status;

  // Frees what the callback holds once it can no longer run.
  void Drop() { function = nullptr; }
};

bool Scheduler::Later::operator()(const RequestPtr& a, const RequestPtr& b) const {
  // std heap algorithms keep the "largest" on top; inverting gives earliest due, then id.
  if (a->due_ms != b->due_ms) return a->due_ms > b->due_ms;
  return a->id > b->id;
}

bool RequestHandle::Cancel() {
  if (!status_) return false;
  std::lock_guard<std::recursive_mutex> lock(status_->mutex);
  if (status_->cancelled || (!status_->repeat && status_->triggered)) return false;
  status_->cancelled = true;
  return true;
}

bool RequestHandle::IsCancelled() const {
  if (!status_) return false;
  std::lock_guard<std::recursive_mutex> lock(status_->mutex);
  return status_->cancelled;
}

bool RequestHandle::IsTriggered() const {
  if (!status_) return false;
  std::lock_guard<std::recursive_mutex> lock(status_->mutex);
  return status_->triggered;
}

Scheduler::Scheduler() = default;

Scheduler::~Scheduler() {
  ShutdownWorker();
  // Freed outside the mutex: a capture's destructor may call Schedule.
  for (;;) {
    std::vector<RequestPtr> heap;
    std::deque<RequestPtr> immediate;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      heap.swap(heap_);
      immediate.swap(immediate_);
      immediate_repeats_ = 0;
    }
    if (heap.empty() && immediate.empty()) return;
    for (RequestPtr& request : heap) request->Drop();
    for (RequestPtr& request : immediate) request->Drop();
  }
}

RequestHandle Scheduler::Schedule(std::function<void()> function, ScheduleTime delay_ms,
                                  ScheduleTime repeat_ms) {
  // Held directly rather than wrapped in a CallbackStdFunction: same behaviour, one
  // allocation less per request.
  auto request = std::make_shared<RequestData>(repeat_ms != 0);
  request->function = std::move(function);
  request->repeat_ms = repeat_ms;
  return Enqueue(std::move(request), delay_ms);
}

RequestHandle Scheduler::Schedule(std::shared_ptr<Callback> callback, ScheduleTime delay_ms,
                                  ScheduleTime repeat_ms) {
  auto request = std::make_shared<RequestData>(repeat_ms != 0);
  if (callback) request->function = [callback = std::move(callback)] { callback->Run(); };
  request->repeat_ms = repeat_ms;
  return Enqueue(std::move(request), delay_ms);
}

RequestHandle Scheduler::Enqueue(RequestPtr request, ScheduleTime delay_ms) {
  RequestHandle handle(std::shared_ptr<RequestStatusBlock>(request, &request->status));
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!worker_.joinable() && !terminating_) worker_ = std::thread([this] { WorkerLoop(); });
    request->id = ++last_request_id_;
    if (delay_ms == 0 && heap_.empty() && !running_repeat_) {
      // Nothing queued or running can be due before this request: any later delayed
      // request or repeat is due after now. So its exact due time never decides an
      // order, and the clock read (costly on some hosts) is skipped.
      request->due_ms = 0;
    } else {
      // Read under the mutex, so due times never decrease in id order.
      request->due_ms = SaturatingAdd(TickCount(), delay_ms);
    }
    if (delay_ms == 0) {
      if (request->repeat_ms != 0) ++immediate_repeats_;
      immediate_.push_back(std::move(request));
    } else {
      heap_.push_back(std::move(request));
      std::push_heap(heap_.begin(), heap_.end(), Later());
    }
    wake = worker_waiting_;
  }
  if (wake) wake_up_.notify_one();
  return handle;
}

const Scheduler::RequestPtr* Scheduler::PeekLocked() const {
  const RequestPtr* heap_top = heap_.empty() ? nullptr : &heap_.front();
  const RequestPtr* lane_front = immediate_.empty() ? nullptr : &immediate_.front();
  if (heap_top == nullptr) return lane_front;
  if (lane_front == nullptr) return heap_top;
  return Later()(*lane_front, *heap_top) ? heap_top : lane_front;
}

Scheduler::RequestPtr Scheduler::PopLocked() {
  const RequestPtr* next = PeekLocked();
  RequestPtr request;
  if (!immediate_.empty() && next == &immediate_.front()) {
    request = std::move(immediate_.front());
    immediate_.pop_front();
    if (request->repeat_ms != 0) --immediate_repeats_;
  } else {
    std::pop_heap(heap_.begin(), heap_.end(), Later());
    request = std::move(heap_.back());
    heap_.pop_back();
  }
  return request;
}

void Scheduler::ShutdownWorker() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (terminating_) return;
    terminating_ = true;
    worker = std::move(worker_);
  }
  wake_up_.notify_one();
  if (worker.joinable()) worker.join();
}

void Scheduler::WorkerLoop() {
  std::deque<RequestPtr> batch;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Checked on every turn, not only after a wait: a backlog of due requests (or a
    // repeat shorter than its callback) must not keep a terminating worker alive.
    if (terminating_) return;
    const ScheduleTime now = TickCount();
    const RequestPtr* next = PeekLocked();
    if (next == nullptr || (*next)->due_ms > now) {
      worker_waiting_ = true;
      if (next == nullptr) {
        wake_up_.wait(lock);
      } else {
        wake_up_.wait_for(lock, std::chrono::milliseconds(std::min((*next)->due_ms - now, kMaxWaitMs)));
      }
      worker_waiting_ = false;
      continue;
    }
    if (heap_.empty()) {
      // Only immediate requests are queued, already in run order: take them all at
      // once. Swapping touches no request, so the producer is not kept waiting on
      // the mutex while the worker walks cold requests.
      batch.swap(immediate_);
      running_repeat_ = immediate_repeats_ != 0;
      immediate_repeats_ = 0;
    } else {
      // Take the due requests that come before the heap's top in one go.
      do {
        batch.push_back(PopLocked());
        next = PeekLocked();
      } while (next != nullptr && (*next)->due_ms <= now && batch.size() < kMaxBatch &&
               !immediate_.empty() && next == &immediate_.front());
      running_repeat_ = std::any_of(batch.begin(), batch.end(),
                                    [](const RequestPtr& r) { return r->repeat_ms != 0; });
    }
    lock.unlock();

    std::size_t done = 0;
    for (; done < batch.size() && !terminating_; ++done) {
      RequestPtr& request = batch[done];
      bool ran = false;
      ScheduleTime started = now;
      {
        std::lock_guard<std::recursive_mutex> status_lock(request->status.mutex);
        if (request->function && !request->status.cancelled) {
          // Its own start, not the batch's: earlier callbacks may have taken long.
          if (request->repeat_ms != 0) started = TickCount();
          request->function();
          request->status.triggered = true;
          ran = true;
        }
      }
      if (ran && request->repeat_ms != 0) {
        // The next run is timed from the start of this one.
        request->due_ms = SaturatingAdd(started, request->repeat_ms);
        std::lock_guard<std::mutex> relock(mutex_);
        heap_.push_back(std::move(request));
        std::push_heap(heap_.begin(), heap_.end(), Later());
      } else {
        request->Drop();  // a cancelled request is dropped here unrun
        request.reset();
      }
    }
    // Requests left when terminating are dropped unrun.
    for (; done < batch.size(); ++done) {
      if (batch[done]) batch[done]->Drop();
    }
    batch.clear();
    lock.lock();
    running_repeat_ = false;
  }
}

}  // namespace nimbus
