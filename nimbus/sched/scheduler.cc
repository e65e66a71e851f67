// Scheduler: requests ordered by due time, served by one worker thread.
#include "nimbus/sched/scheduler.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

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

// Most requests the worker takes from the heap in one turn.
constexpr std::size_t kMaxBatch = 256;

// Longest single wait of the worker. A request due later is waited for in
// steps of this: far larger waits overflow the clock arithmetic of timed waits.
constexpr ScheduleTime kMaxWaitMs = 24ull * 60 * 60 * 1000;

}  // namespace

namespace sched_internal {

using RequestPtr = std::shared_ptr<ScheduledRequest>;

struct ScheduledRequest {
  ScheduledRequest(std::function<void()> callback, ScheduleTime repeat)
      : function(std::move(callback)), repeat_ms(repeat) {}

  // The worker's alone while it runs (the destructor's once it is stopped), so it is
  // called and freed without the mutex.
  std::function<void()> function;
  const ScheduleTime repeat_ms;
  // Guarded by state->mutex.
  std::uint64_t id = 0;
  ScheduleTime due_ms = 0;
  bool cancelled = false;
  bool triggered = false;
  bool running = false;  // the worker runs the callback
  int waiters = 0;       // threads waiting for the run to end
};

struct SchedulerState {
  std::mutex mutex;
  std::condition_variable wake_up;    // the worker's: new work, or terminating
  std::condition_variable run_ended;  // a running callback returned, for its waiters
  // Guarded by mutex from here on.
  bool worker_waiting = false;  // asleep, and no wake-up is on its way to it
  bool terminating = false;
  std::uint64_t last_request_id = 0;
  bool running_repeat = false;  // the worker runs a repeating request's batch
  // Requests ordered by (due time, id): delayed and repeating ones in a min-heap;
  // immediate ones in arrival order, which is already that order (ids and due times
  // only grow), so they skip the heap.
  std::vector<RequestPtr> heap;
  std::deque<RequestPtr> immediate;
  std::size_t immediate_repeats = 0;  // repeating requests in immediate

  // Earliest due first, then by id: std heap algorithms keep the "largest" on top.
  static bool Later(const RequestPtr& a, const RequestPtr& b) {
    if (a->due_ms != b->due_ms) return a->due_ms > b->due_ms;
    return a->id > b->id;
  }
  // The earliest request by (due time, id), or null.
  ScheduledRequest* Peek() const;
  RequestPtr Pop();
  void PushDelayed(RequestPtr request) {
    heap.push_back(std::move(request));
    std::push_heap(heap.begin(), heap.end(), Later);
  }
  void WorkerLoop();
};

namespace {

// The request whose callback runs on this thread, if any: a callback may cancel or
// query its own request without waiting for itself.
thread_local const ScheduledRequest* running_here = nullptr;

// With the state's mutex held by `lock`: until no other thread runs its callback.
void WaitUntilNotRunning(SchedulerState& state, ScheduledRequest& request,
                         std::unique_lock<std::mutex>& lock) {
  while (request.running && running_here != &request) {
    ++request.waiters;
    state.run_ended.wait(lock);
    --request.waiters;
  }
}

}  // namespace

ScheduledRequest* SchedulerState::Peek() const {
  ScheduledRequest* heap_top = heap.empty() ? nullptr : heap.front().get();
  ScheduledRequest* lane_front = immediate.empty() ? nullptr : immediate.front().get();
  if (heap_top == nullptr) return lane_front;
  if (lane_front == nullptr) return heap_top;
  return Later(immediate.front(), heap.front()) ? heap_top : lane_front;
}

RequestPtr SchedulerState::Pop() {
  RequestPtr request;
  if (!immediate.empty() && Peek() == immediate.front().get()) {
    request = std::move(immediate.front());
    immediate.pop_front();
    if (request->repeat_ms != 0) --immediate_repeats;
  } else {
    std::pop_heap(heap.begin(), heap.end(), Later);
    request = std::move(heap.back());
    heap.pop_back();
  }
  return request;
}

void SchedulerState::WorkerLoop() {
  std::deque<RequestPtr> batch;  // declared first: freed after the lock is let go
  std::unique_lock<std::mutex> lock(mutex);
  // Checked on every turn, not only after a wait: a backlog of due requests (or a
  // repeat shorter than its callback) must not keep a terminating worker alive.
  while (!terminating) {
    const ScheduleTime now = TickCount();
    const ScheduledRequest* next = Peek();
    if (next == nullptr || next->due_ms > now) {
      worker_waiting = true;
      if (next == nullptr) {
        wake_up.wait(lock);
      } else {
        wake_up.wait_for(lock, std::chrono::milliseconds(std::min(next->due_ms - now, kMaxWaitMs)));
      }
      worker_waiting = false;
      continue;
    }
    if (heap.empty()) {
      // Only immediate requests are queued, already in run order: take them all.
      batch.swap(immediate);
      running_repeat = immediate_repeats != 0;
      immediate_repeats = 0;
    } else {
      // The due requests that come before the heap's top, in one go.
      do {
        batch.push_back(Pop());
        if (batch.back()->repeat_ms != 0) running_repeat = true;
        next = Peek();
      } while (next != nullptr && next->due_ms <= now && batch.size() < kMaxBatch &&
               !immediate.empty() && next == immediate.front().get());
    }
    // One lock per request: taken after its run, and kept to mark the next one. What
    // ran (or was cancelled) is freed after the unlock: its captures may call Schedule.
    RequestPtr done;
    while (!batch.empty() && !terminating) {
      RequestPtr request = std::move(batch.front());
      batch.pop_front();
      const bool run = !request->cancelled && request->function;
      request->running = run;
      lock.unlock();
      done.reset();
      if (!run) {
        request->function = nullptr;  // a cancelled request is dropped here unrun
        request.reset();
        lock.lock();
        continue;
      }
      // Its own start, not the batch's: earlier callbacks may have taken long.
      const ScheduleTime started = request->repeat_ms != 0 ? TickCount() : now;
      running_here = request.get();
      request->function();
      running_here = nullptr;
      if (request->repeat_ms == 0) request->function = nullptr;
      lock.lock();
      request->running = false;
      request->triggered = true;
      if (request->waiters != 0) run_ended.notify_all();
      if (request->repeat_ms != 0 && !request->cancelled) {
        // The next run is timed from the start of this one.
        request->due_ms = SaturatingAdd(started, request->repeat_ms);
        PushDelayed(std::move(request));
      } else {
        done = std::move(request);
      }
    }
    running_repeat = false;
    if (done != nullptr || !batch.empty()) {
      // Requests left when terminating are dropped unrun.
      lock.unlock();
      done.reset();
      batch.clear();
      lock.lock();
    }
  }
}

}  // namespace sched_internal

using sched_internal::ScheduledRequest;
using sched_internal::SchedulerState;

bool RequestHandle::Cancel() {
  if (!request_) return false;
  std::unique_lock<std::mutex> lock(state_->mutex);
  sched_internal::WaitUntilNotRunning(*state_, *request_, lock);
  if (request_->cancelled || (request_->repeat_ms == 0 && request_->triggered)) return false;
  request_->cancelled = true;
  return true;
}

bool RequestHandle::IsCancelled() const {
  if (!request_) return false;
  std::unique_lock<std::mutex> lock(state_->mutex);
  sched_internal::WaitUntilNotRunning(*state_, *request_, lock);
  return request_->cancelled;
}

bool RequestHandle::IsTriggered() const {
  if (!request_) return false;
  std::unique_lock<std::mutex> lock(state_->mutex);
  sched_internal::WaitUntilNotRunning(*state_, *request_, lock);
  return request_->triggered;
}

Scheduler::Scheduler() : state_(std::make_shared<SchedulerState>()) {}

Scheduler::~Scheduler() {
  ShutdownWorker();
  // Freed outside the mutex: a capture's destructor may call Schedule.
  for (;;) {
    std::vector<sched_internal::RequestPtr> heap;
    std::deque<sched_internal::RequestPtr> immediate;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      heap.swap(state_->heap);
      immediate.swap(state_->immediate);
      state_->immediate_repeats = 0;
    }
    if (heap.empty() && immediate.empty()) return;
    for (const sched_internal::RequestPtr& request : heap) request->function = nullptr;
    for (const sched_internal::RequestPtr& request : immediate) request->function = nullptr;
  }
}

RequestHandle Scheduler::Schedule(std::function<void()> function, ScheduleTime delay_ms,
                                  ScheduleTime repeat_ms) {
  return Enqueue(std::move(function), delay_ms, repeat_ms);
}

RequestHandle Scheduler::Schedule(std::shared_ptr<Callback> callback, ScheduleTime delay_ms,
                                  ScheduleTime repeat_ms) {
  std::function<void()> function;
  if (callback) function = [callback = std::move(callback)] { callback->Run(); };
  return Enqueue(std::move(function), delay_ms, repeat_ms);
}

RequestHandle Scheduler::Enqueue(std::function<void()> function, ScheduleTime delay_ms,
                                 ScheduleTime repeat_ms) {
  auto request = std::make_shared<ScheduledRequest>(std::move(function), repeat_ms);
  SchedulerState& state = *state_;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!worker_.joinable() && !state.terminating) {
      worker_ = std::thread([&state] { state.WorkerLoop(); });
    }
    request->id = ++state.last_request_id;
    if (delay_ms == 0 && state.heap.empty() && !state.running_repeat) {
      // Nothing queued or running can be due before this request: any later delayed
      // request or repeat is due after now. So its exact due time never decides an
      // order, and the clock read (costly on some hosts) is skipped.
      request->due_ms = 0;
    } else {
      // Read under the mutex, so due times never decrease in id order.
      request->due_ms = SaturatingAdd(TickCount(), delay_ms);
    }
    if (delay_ms == 0) {
      if (repeat_ms != 0) ++state.immediate_repeats;
      state.immediate.push_back(request);
    } else {
      state.PushDelayed(request);
    }
    // One wake-up per sleep: the requests that follow it are found by the same turn.
    wake = std::exchange(state.worker_waiting, false);
  }
  if (wake) state.wake_up.notify_one();
  return RequestHandle(state_, std::move(request));
}

void Scheduler::ShutdownWorker() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->terminating) return;
    state_->terminating = true;
    worker = std::move(worker_);
  }
  state_->wake_up.notify_one();
  if (worker.joinable()) worker.join();
}

}  // namespace nimbus
