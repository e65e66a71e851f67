// Scheduler: requests ordered by due time, served by one worker thread.
#include "nimbus/sched/scheduler.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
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

// Most requests the worker takes from the heap in one turn, and runs before it hands
// back what ran.
constexpr std::size_t kMaxBatch = 256;

// Longest single wait of the worker. A request due later is waited for in
// steps of this: far larger waits overflow the clock arithmetic of timed waits.
constexpr ScheduleTime kMaxWaitMs = 24ull * 60 * 60 * 1000;

}  // namespace

// Requests allocated together. Enough to make allocating and freeing rare next to
// scheduling; few enough that a long-lived request (a repeat, a kept handle), which keeps
// its block from reuse, holds a few kilobytes.
constexpr std::size_t kBlockSize = 32;
// Most emptied blocks a scheduler keeps for reuse.
constexpr std::size_t kMaxSpareBlocks = 32;

// Apart by this, two threads' data share no cache line on common hosts.
constexpr std::size_t kCacheLine = 64;

namespace sched_internal {

struct RequestBlock;

// One request. Its storage belongs to a block, so requests are neither allocated nor
// freed one by one: not freed by the worker while the scheduling thread allocates the
// next, which the allocator's per-thread caches handle slowly and unevenly.
struct ScheduledRequest {
  // The queue's alone (the scheduler's, the worker's once taken), so it is set, called
  // and freed without the run mutex, and freed without either mutex.
  std::function<void()> function;
  // Guarded by state->mutex; repeat_ms is final while a handle or the queue holds it.
  ScheduleTime repeat_ms = 0;
  std::uint64_t id = 0;
  ScheduleTime due_ms = 0;
  RequestBlock* block = nullptr;
  // Guarded by state->run_mutex (reset under state->mutex when handed out again).
  bool cancelled = false;
  bool triggered = false;
  bool running = false;  // the worker runs the callback
  int waiters = 0;       // threads waiting for the run to end
};

// Requests handed out in order from the front. Shared by the queue until it has let go
// of every one of them, and by each handle to one of them; the last share gives the
// block back to its scheduler for reuse.
struct RequestBlock {
  RequestBlock() {
    for (ScheduledRequest& request : requests) request.block = this;
  }
  std::array<ScheduledRequest, kBlockSize> requests;
  SchedulerState* state = nullptr;  // kept alive by the share's deleter
  // Guarded by state->mutex.
  std::size_t carved = 0;    // handed out
  std::size_t finished = 0;  // of those, let go of by the queue
  std::shared_ptr<RequestBlock> queue_share;  // until all are carved and finished
};

// The deleter of a block's shares: gives the block back to the scheduler's state, which
// it keeps alive (so handles may outlive the scheduler).
struct ReturnBlock {
  std::shared_ptr<SchedulerState> state;
  void operator()(RequestBlock* block) const;
};

using BlockShares = std::vector<std::shared_ptr<RequestBlock>>;

// Separate locks, so the scheduling threads and the worker rarely meet: `mutex` for the
// queues, taken by the worker once per batch; `run_mutex` for what a running request
// shares with its handles, taken by the worker per request; `spare_mutex` for the
// blocks kept for reuse.
struct SchedulerState {
  // On a cache line of their own: the worker takes run_mutex per request while the
  // scheduling thread works on the rest.
  alignas(kCacheLine) std::mutex run_mutex;  // taken after mutex, never before
  std::condition_variable run_ended;  // a running callback returned, for its waiters
  bool stopping = false;              // guarded by run_mutex: no callback starts anymore
  alignas(kCacheLine) std::mutex mutex;
  std::condition_variable wake_up;  // the worker's: new work, or terminating
  // Guarded by mutex from here on.
  bool worker_waiting = false;  // asleep, and no wake-up is on its way to it
  bool terminating = false;
  std::uint64_t last_request_id = 0;
  bool running_repeat = false;  // the worker runs a batch holding a repeating request
  // Requests ordered by (due time, id): delayed and repeating ones in a min-heap;
  // immediate ones in arrival order, which is already that order (ids and due times
  // only grow), so they skip the heap.
  std::vector<ScheduledRequest*> heap;
  std::deque<ScheduledRequest*> immediate;
  std::size_t immediate_repeats = 0;  // repeating requests in immediate
  RequestBlock* current = nullptr;  // being carved from
  // Blocks kept for reuse, under a mutex of their own: a block comes back wherever its
  // last share goes, even from inside Take (when allocating a share fails).
  std::mutex spare_mutex;  // taken after mutex, or alone
  std::vector<std::unique_ptr<RequestBlock>> spare_blocks;  // guarded by spare_mutex
  bool keep_spares = true;  // guarded by spare_mutex: false once the scheduler is gone

  // Earliest due first, then by id: std heap algorithms keep the "largest" on top.
  static bool Later(const ScheduledRequest* a, const ScheduledRequest* b) {
    if (a->due_ms != b->due_ms) return a->due_ms > b->due_ms;
    return a->id > b->id;
  }
  // The earliest request by (due time, id), or null.
  ScheduledRequest* Peek() const;
  ScheduledRequest* Pop();
  void PushDelayed(ScheduledRequest* request) {
    heap.push_back(request);
    std::push_heap(heap.begin(), heap.end(), Later);
  }
  // A request in its initial state, from a block reused when one is spare. `self` is
  // this state's owner, for a new block's deleter.
  ScheduledRequest* Take(const std::shared_ptr<SchedulerState>& self);
  // The queue lets go of `request`, whose function is already freed. The block's share,
  // once the last of its requests is let go of, moves to `to_drop`: the caller drops
  // it after letting go of the mutex.
  void Dequeue(ScheduledRequest* request, BlockShares& to_drop) {
    RequestBlock& block = *request->block;
    if (++block.finished != kBlockSize) return;
    if (current == &block) current = nullptr;
    to_drop.push_back(std::move(block.queue_share));
  }
  // Keeps a block no one shares anymore for reuse, or frees it. Takes spare_mutex.
  void Reclaim(std::unique_ptr<RequestBlock> block);
  void WorkerLoop();
};

namespace {

// The request whose callback runs on this thread, if any: a callback may cancel or
// query its own request without waiting for itself.
thread_local const ScheduledRequest* running_here = nullptr;

// With the state's run_mutex held by `lock`: until no other thread runs its callback.
void WaitUntilNotRunning(SchedulerState& state, ScheduledRequest& request,
                         std::unique_lock<std::mutex>& lock) {
  while (request.running && running_here != &request) {
    ++request.waiters;
    state.run_ended.wait(lock);
    --request.waiters;
  }
}

// What the worker did with the requests of a batch, handed back under the mutex.
struct BatchResult {
  std::vector<ScheduledRequest*> finished;  // ran or dropped, their callbacks freed
  std::vector<std::pair<ScheduledRequest*, ScheduleTime>> repeats;  // and next due times

  bool Empty() const { return finished.empty() && repeats.empty(); }
};

// Runs `batch` in order, with the state's run_mutex only, until it is empty, `result`
// holds kMaxBatch requests, or the worker is stopping (then returns true). A request is
// marked running (or found cancelled) under the same lock that ends the previous run.
bool RunBatch(SchedulerState& state, std::deque<ScheduledRequest*>& batch, ScheduleTime now,
              BatchResult& result) {
  std::unique_lock<std::mutex> run(state.run_mutex);
  // A cancelled repeat: its callback is freed after the unlock (its captures may call
  // into the scheduler), before it is handed back.
  ScheduledRequest* cancelled_repeat = nullptr;
  while (!batch.empty() && !state.stopping && result.finished.size() < kMaxBatch) {
    ScheduledRequest* request = batch.front();
    batch.pop_front();
    const bool go = !request->cancelled && request->function;
    request->running = go;
    const ScheduleTime repeat_ms = request->repeat_ms;
    run.unlock();
    if (cancelled_repeat != nullptr) {
      cancelled_repeat->function = nullptr;
      result.finished.push_back(std::exchange(cancelled_repeat, nullptr));
    }
    ScheduleTime started = now;
    if (go) {
      // Its own start, not the batch's: earlier callbacks may have taken long.
      if (repeat_ms != 0) started = TickCount();
      running_here = request;
      request->function();
      running_here = nullptr;
    }
    if (!go || repeat_ms == 0) request->function = nullptr;
    run.lock();
    if (!go) {
      result.finished.push_back(request);  // a cancelled request is dropped unrun
      continue;
    }
    request->running = false;
    request->triggered = true;
    if (request->waiters != 0) state.run_ended.notify_all();
    if (repeat_ms == 0) {
      result.finished.push_back(request);
    } else if (request->cancelled) {
      cancelled_repeat = request;
    } else {
      // The next run is timed from the start of this one.
      result.repeats.emplace_back(request, SaturatingAdd(started, repeat_ms));
    }
  }
  const bool stopping = state.stopping;
  run.unlock();
  if (cancelled_repeat != nullptr) {
    cancelled_repeat->function = nullptr;
    result.finished.push_back(cancelled_repeat);
  }
  return stopping;
}

}  // namespace

ScheduledRequest* SchedulerState::Peek() const {
  ScheduledRequest* heap_top = heap.empty() ? nullptr : heap.front();
  ScheduledRequest* lane_front = immediate.empty() ? nullptr : immediate.front();
  if (heap_top == nullptr) return lane_front;
  if (lane_front == nullptr) return heap_top;
  return Later(lane_front, heap_top) ? heap_top : lane_front;
}

ScheduledRequest* SchedulerState::Pop() {
  ScheduledRequest* request;
  if (!immediate.empty() && Peek() == immediate.front()) {
    request = immediate.front();
    immediate.pop_front();
    if (request->repeat_ms != 0) --immediate_repeats;
  } else {
    std::pop_heap(heap.begin(), heap.end(), Later);
    request = heap.back();
    heap.pop_back();
  }
  return request;
}

void ReturnBlock::operator()(RequestBlock* block) const {
  state->Reclaim(std::unique_ptr<RequestBlock>(block));
}

ScheduledRequest* SchedulerState::Take(const std::shared_ptr<SchedulerState>& self) {
  if (current == nullptr || current->carved == kBlockSize) {
    std::unique_ptr<RequestBlock> block;
    {
      std::lock_guard<std::mutex> spare(spare_mutex);
      if (!spare_blocks.empty()) {
        block = std::move(spare_blocks.back());
        spare_blocks.pop_back();
      }
    }
    if (block == nullptr) block = std::make_unique<RequestBlock>();
    block->state = this;
    current = block.get();
    current->queue_share = std::shared_ptr<RequestBlock>(block.release(), ReturnBlock{self});
  }
  ScheduledRequest* request = &current->requests[current->carved++];
  request->cancelled = false;
  request->triggered = false;
  return request;
}

void SchedulerState::Reclaim(std::unique_ptr<RequestBlock> block) {
  // No one else refers to the block: its counts are this thread's to reset.
  block->carved = 0;
  block->finished = 0;
  std::unique_ptr<RequestBlock> unused;  // freed after the unlock
  std::lock_guard<std::mutex> lock(spare_mutex);
  if (!keep_spares || spare_blocks.size() >= kMaxSpareBlocks) {
    unused = std::move(block);
  } else {
    spare_blocks.push_back(std::move(block));
  }
}

void SchedulerState::WorkerLoop() {
  // Declared first: freed after the lock is let go.
  std::deque<ScheduledRequest*> batch;
  BatchResult result;
  result.finished.reserve(kMaxBatch);
  BlockShares to_drop;  // dropped after the unlock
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
               !immediate.empty() && next == immediate.front());
    }
    // The batch runs without the mutex, which is taken again every kMaxBatch requests
    // to hand back what ran. Requests left when stopping are dropped unrun.
    while (!batch.empty() || !result.Empty()) {
      lock.unlock();
      to_drop.clear();
      if (RunBatch(*this, batch, now, result)) {
        for (ScheduledRequest* request : batch) {
          request->function = nullptr;
          result.finished.push_back(request);
        }
        batch.clear();
      }
      lock.lock();
      for (const auto& [request, due_ms] : result.repeats) {
        request->due_ms = due_ms;
        PushDelayed(request);
      }
      result.repeats.clear();
      for (ScheduledRequest* request : result.finished) Dequeue(request, to_drop);
      result.finished.clear();
    }
    running_repeat = false;
  }
}

}  // namespace sched_internal

using sched_internal::ScheduledRequest;
using sched_internal::BlockShares;
using sched_internal::RequestBlock;
using sched_internal::SchedulerState;

bool RequestHandle::Cancel() {
  if (!request_) return false;
  SchedulerState& state = *request_->block->state;
  std::unique_lock<std::mutex> lock(state.run_mutex);
  sched_internal::WaitUntilNotRunning(state, *request_, lock);
  if (request_->cancelled || (request_->repeat_ms == 0 && request_->triggered)) return false;
  request_->cancelled = true;
  return true;
}

bool RequestHandle::IsCancelled() const {
  if (!request_) return false;
  SchedulerState& state = *request_->block->state;
  std::unique_lock<std::mutex> lock(state.run_mutex);
  sched_internal::WaitUntilNotRunning(state, *request_, lock);
  return request_->cancelled;
}

bool RequestHandle::IsTriggered() const {
  if (!request_) return false;
  SchedulerState& state = *request_->block->state;
  std::unique_lock<std::mutex> lock(state.run_mutex);
  sched_internal::WaitUntilNotRunning(state, *request_, lock);
  return request_->triggered;
}

Scheduler::Scheduler() : state_(std::make_shared<SchedulerState>()) {}

Scheduler::~Scheduler() {
  ShutdownWorker();
  // Freed outside the mutex: a capture's destructor may call Schedule.
  for (;;) {
    std::vector<ScheduledRequest*> heap;
    std::deque<ScheduledRequest*> immediate;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      heap.swap(state_->heap);
      immediate.swap(state_->immediate);
      state_->immediate_repeats = 0;
    }
    if (heap.empty() && immediate.empty()) break;
    for (ScheduledRequest* request : heap) request->function = nullptr;
    for (ScheduledRequest* request : immediate) request->function = nullptr;
    BlockShares to_drop;
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (ScheduledRequest* request : heap) state_->Dequeue(request, to_drop);
    for (ScheduledRequest* request : immediate) state_->Dequeue(request, to_drop);
  }
  // Every request handed out is let go of now: the queue's share of the block still
  // being carved from goes too, and handles keep what they refer to.
  BlockShares to_drop;
  std::vector<std::unique_ptr<RequestBlock>> spare;
  std::lock_guard<std::mutex> lock(state_->mutex);
  {
    std::lock_guard<std::mutex> spare_lock(state_->spare_mutex);
    state_->keep_spares = false;
    spare.swap(state_->spare_blocks);
  }
  if (state_->current != nullptr) {
    to_drop.push_back(std::move(state_->current->queue_share));
    state_->current = nullptr;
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

RequestHandle Scheduler::Enqueue(std::function<void()>&& function, ScheduleTime delay_ms,
                                 ScheduleTime repeat_ms) {
  SchedulerState& state = *state_;
  ScheduledRequest* request;
  std::shared_ptr<ScheduledRequest> share;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!worker_.joinable() && !state.terminating) {
      worker_ = std::thread([&state] { state.WorkerLoop(); });
    }
    request = state.Take(state_);
    share = std::shared_ptr<ScheduledRequest>(request->block->queue_share, request);
    request->function = std::move(function);
    request->repeat_ms = repeat_ms;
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
  return RequestHandle(std::move(share));
}

void Scheduler::ShutdownWorker() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->terminating) return;
    state_->terminating = true;
    worker = std::move(worker_);
    std::lock_guard<std::mutex> run(state_->run_mutex);
    state_->stopping = true;
  }
  state_->wake_up.notify_one();
  if (worker.joinable()) worker.join();
}

}  // namespace nimbus
