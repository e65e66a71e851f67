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

// How often the worker, out of due work after a batch, looks for more before it sleeps:
// some tens of microseconds. Requests scheduled in a stream then find it awake, which
// saves the sleep, the wake-up call and the contended mutex that follows each wake-up.
constexpr int kPollsBeforeSleep = 65536;

// Takes `mutex`, first trying for a moment without blocking. The worker and a producer
// hold the scheduler's mutex only for a few steps each; blocking on it instead costs
// both a kernel call.
void LockBriefly(std::mutex& mutex) {
  for (int i = 0; i < 64; ++i) {
    if (mutex.try_lock()) return;
  }
  mutex.lock();
}

}  // namespace

// Requests per block. Small enough that a long-lived request (a repeat, a kept handle)
// pins little memory; large enough to make the block's allocation rare.
constexpr std::size_t kBlockSize = 32;

// One request. Referenced by the scheduler while queued or running and by each
// RequestHandle; the last of them to let go frees it.
struct ScheduledRequest {
  // Bits of `state`.
  static constexpr std::uint32_t kCancelled = 1;
  static constexpr std::uint32_t kTriggered = 2;
  static constexpr std::uint32_t kRunning = 4;  // the worker runs the callback
  static constexpr std::uint32_t kWaiters = 8;  // someone waits for the run to end

  // Waits while the callback runs on another thread (on this one, it is the caller);
  // returns the state seen after.
  std::uint32_t WaitUntilNotRunning();

  // A word rather than a mutex per request: the worker sets and clears kRunning with one
  // atomic step each, and waiters, which are rare, wait on the word.
  std::atomic<std::uint32_t> state{0};
  std::atomic<std::uint32_t> references{0};
  RequestBlock* block = nullptr;
  ScheduledRequest* next = nullptr;  // the link of the scheduler's list it is in
  std::function<void()> function;  // a Callback is held through a small forwarding lambda
  std::uint64_t id = 0;
  ScheduleTime due_ms = 0;
  ScheduleTime repeat_ms = 0;  // set before any handle exists
};

// Requests allocated together and freed with the last of them: a stream of requests
// then costs the allocator one call per block, not two per request on two threads.
struct RequestBlock {
  RequestBlock() {
    for (ScheduledRequest& request : requests) request.block = this;
  }
  // Where the block goes once emptied; set while it is handed out.
  std::shared_ptr<RequestBlockPool> pool;
  // Requests not yet freed, those not yet handed out included.
  std::atomic<std::size_t> live{kBlockSize};
  ScheduledRequest requests[kBlockSize];
};

// Most emptied blocks kept for reuse by one scheduler.
constexpr std::size_t kMaxPooledBlocks = 16;

// Emptied blocks of one scheduler, reused before allocating: blocks then circulate
// between the producer and the worker instead of through the allocator. Outlives the
// scheduler while one of its blocks is in use.
struct RequestBlockPool {
  RequestBlockPool() { blocks.reserve(kMaxPooledBlocks); }
  std::mutex mutex;
  std::vector<std::unique_ptr<RequestBlock>> blocks;  // guarded by mutex
};

namespace {

// The request whose callback runs on this thread, if any: a callback may cancel or
// query its own request without waiting for itself.
thread_local const ScheduledRequest* running_here = nullptr;

// Gives `count` requests of `block` back; the last returns it to its pool or frees it.
void ReleaseFromBlock(RequestBlock* block, std::size_t count) {
  if (block->live.fetch_sub(count, std::memory_order_acq_rel) != count) return;
  std::unique_ptr<RequestBlock> owned(block);
  const std::shared_ptr<RequestBlockPool> pool = std::move(owned->pool);
  for (ScheduledRequest& request : owned->requests) {
    request.state.store(0, std::memory_order_relaxed);
  }
  owned->live.store(kBlockSize, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(pool->mutex);
  if (pool->blocks.size() < kMaxPooledBlocks) pool->blocks.push_back(std::move(owned));
}

// Drops one reference; the last frees the request, whose callback is already gone.
void Unref(ScheduledRequest* request) {
  if (request->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    ReleaseFromBlock(request->block, 1);
  }
}

}  // namespace

void Scheduler::RequestList::PushBack(ScheduledRequest* request) {
  request->next = nullptr;
  if (tail == nullptr) {
    head = request;
  } else {
    tail->next = request;
  }
  tail = request;
}

ScheduledRequest* Scheduler::RequestList::PopFront() {
  ScheduledRequest* request = head;
  if (request != nullptr) {
    head = request->next;
    if (head == nullptr) tail = nullptr;
  }
  return request;
}

bool Scheduler::Later::operator()(const ScheduledRequest* a, const ScheduledRequest* b) const {
  // std heap algorithms keep the "largest" on top; inverting gives earliest due, then id.
  if (a->due_ms != b->due_ms) return a->due_ms > b->due_ms;
  return a->id > b->id;
}

RequestHandle::RequestHandle(const RequestHandle& other) : request_(other.request_) {
  if (request_ != nullptr) request_->references.fetch_add(1, std::memory_order_relaxed);
}

RequestHandle::~RequestHandle() {
  if (request_ != nullptr) Unref(request_);
}

std::uint32_t ScheduledRequest::WaitUntilNotRunning() {
  std::uint32_t seen = state.load(std::memory_order_acquire);
  while ((seen & kRunning) != 0 && running_here != this) {
    if ((seen & kWaiters) == 0 &&
        !state.compare_exchange_weak(seen, seen | kWaiters, std::memory_order_acquire)) {
      continue;
    }
    state.wait(seen | kWaiters, std::memory_order_acquire);
    seen = state.load(std::memory_order_acquire);
  }
  return seen;
}

bool RequestHandle::Cancel() {
  if (!request_) return false;
  std::uint32_t seen = request_->WaitUntilNotRunning();
  for (;;) {
    if ((seen & ScheduledRequest::kCancelled) != 0 ||
        (request_->repeat_ms == 0 && (seen & ScheduledRequest::kTriggered) != 0)) {
      return false;
    }
    // Fails if the worker starts a run meanwhile: then wait for that run too.
    if (request_->state.compare_exchange_weak(seen, seen | ScheduledRequest::kCancelled,
                                              std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
      return true;
    }
    seen = request_->WaitUntilNotRunning();
  }
}

bool RequestHandle::IsCancelled() const {
  if (!request_) return false;
  return (request_->WaitUntilNotRunning() & ScheduledRequest::kCancelled) != 0;
}

bool RequestHandle::IsTriggered() const {
  if (!request_) return false;
  return (request_->WaitUntilNotRunning() & ScheduledRequest::kTriggered) != 0;
}

Scheduler::Scheduler() : block_pool_(std::make_shared<RequestBlockPool>()) {}

Scheduler::~Scheduler() {
  ShutdownWorker();
  // Freed outside the mutex: a capture's destructor may call Schedule.
  for (;;) {
    std::vector<ScheduledRequest*> heap;
    RequestList immediate;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      heap.swap(heap_);
      immediate = std::exchange(immediate_, RequestList());
      immediate_repeats_ = 0;
    }
    if (heap.empty() && immediate.empty()) break;
    const auto drop = [](ScheduledRequest* request) {
      request->function = nullptr;
      Unref(request);
    };
    for (ScheduledRequest* request : heap) drop(request);
    while (ScheduledRequest* request = immediate.PopFront()) drop(request);
  }
  // No request is taken from the current block any more.
  std::lock_guard<std::mutex> lock(mutex_);
  if (block_ != nullptr) ReleaseFromBlock(std::exchange(block_, nullptr), kBlockSize - block_used_);
}

RequestHandle Scheduler::Schedule(std::function<void()> function, ScheduleTime delay_ms,
                                  ScheduleTime repeat_ms) {
  // Held directly rather than wrapped in a CallbackStdFunction: same behaviour, one
  // allocation less per request.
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
  ScheduledRequest* request;
  bool wake = false;
  {
    LockBriefly(mutex_);
    std::lock_guard<std::mutex> lock(mutex_, std::adopt_lock);
    if (!worker_.joinable() && !terminating_) worker_ = std::thread([this] { WorkerLoop(); });
    // Whatever can throw comes before the request is taken, so it cannot leak.
    if (delay_ms != 0 && heap_.size() == heap_.capacity()) {
      heap_.reserve(std::max<std::size_t>(16, 2 * heap_.capacity()));
    }
    if (block_ == nullptr) {
      std::unique_ptr<RequestBlock> block;
      {
        std::lock_guard<std::mutex> pool_lock(block_pool_->mutex);
        if (!block_pool_->blocks.empty()) {
          block = std::move(block_pool_->blocks.back());
          block_pool_->blocks.pop_back();
        }
      }
      if (block == nullptr) block = std::make_unique<RequestBlock>();
      block->pool = block_pool_;
      block_ = block.release();
      block_used_ = 0;
    }
    request = &block_->requests[block_used_++];
    // Once all are handed out, the block belongs to its requests: the last one frees it.
    if (block_used_ == kBlockSize) block_ = nullptr;
    request->references.store(2, std::memory_order_relaxed);  // the queue's and the handle's
    request->function = std::move(function);
    request->repeat_ms = repeat_ms;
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
      if (repeat_ms != 0) ++immediate_repeats_;
      if (immediate_.empty()) immediate_queued_.store(true, std::memory_order_relaxed);
      immediate_.PushBack(request);
    } else {
      heap_.push_back(request);
      std::push_heap(heap_.begin(), heap_.end(), Later());
    }
    // One wake-up per wait: the requests that follow it are found by the same turn.
    if (worker_waiting_) {
      worker_waiting_ = false;
      wake = true;
    }
  }
  if (wake) wake_up_.notify_one();
  return RequestHandle(request);
}

ScheduledRequest* Scheduler::PeekLocked() const {
  ScheduledRequest* heap_top = heap_.empty() ? nullptr : heap_.front();
  ScheduledRequest* lane_front = immediate_.head;
  if (heap_top == nullptr) return lane_front;
  if (lane_front == nullptr) return heap_top;
  return Later()(lane_front, heap_top) ? heap_top : lane_front;
}

ScheduledRequest* Scheduler::PopLocked() {
  ScheduledRequest* next = PeekLocked();
  if (next != nullptr && next == immediate_.head) {
    immediate_.PopFront();
    if (next->repeat_ms != 0) --immediate_repeats_;
  } else {
    std::pop_heap(heap_.begin(), heap_.end(), Later());
    heap_.pop_back();
  }
  return next;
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
  RequestList batch;
  bool poll = false;  // a batch has just run
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Checked on every turn, not only after a wait: a backlog of due requests (or a
    // repeat shorter than its callback) must not keep a terminating worker alive.
    if (terminating_) return;
    const ScheduleTime now = TickCount();
    ScheduledRequest* next = PeekLocked();
    if ((next == nullptr || next->due_ms > now) && poll) {
      poll = false;
      immediate_queued_.store(false, std::memory_order_relaxed);
      lock.unlock();
      for (int i = 0; i < kPollsBeforeSleep && !terminating_ &&
                      !immediate_queued_.load(std::memory_order_relaxed);
           ++i) {
      }
      LockBriefly(mutex_);
      lock = std::unique_lock<std::mutex>(mutex_, std::adopt_lock);
      continue;
    }
    if (next == nullptr || next->due_ms > now) {
      worker_waiting_ = true;
      if (next == nullptr) {
        wake_up_.wait(lock);
      } else {
        wake_up_.wait_for(lock, std::chrono::milliseconds(std::min(next->due_ms - now, kMaxWaitMs)));
      }
      worker_waiting_ = false;
      continue;
    }
    if (heap_.empty()) {
      // Only immediate requests are queued, already in run order: take them all at
      // once, touching no request, so the producer is not kept waiting on the mutex.
      batch = std::exchange(immediate_, RequestList());
      running_repeat_ = immediate_repeats_ != 0;
      immediate_repeats_ = 0;
    } else {
      // Take the due requests that come before the heap's top in one go.
      std::size_t taken = 0;
      do {
        ScheduledRequest* request = PopLocked();
        if (request->repeat_ms != 0) running_repeat_ = true;
        batch.PushBack(request);
        ++taken;
        next = PeekLocked();
      } while (next != nullptr && next->due_ms <= now && taken < kMaxBatch &&
               next == immediate_.head);
    }
    lock.unlock();

    // Requests freed in a row mostly share a block: their block is told once.
    RequestBlock* releasing = nullptr;
    std::size_t released = 0;
    const auto finish = [&releasing, &released](ScheduledRequest* request) {
      request->function = nullptr;  // frees what the callback holds
      if (request->references.load(std::memory_order_acquire) != 1 &&
          request->references.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;  // a handle frees it
      }
      if (request->block != releasing) {
        if (releasing != nullptr) ReleaseFromBlock(releasing, released);
        releasing = request->block;
        released = 0;
      }
      ++released;
    };
    while (!terminating_ && !batch.empty()) {
      ScheduledRequest* request = batch.PopFront();
      if (!request->function) {
        finish(request);
        continue;
      }
      ScheduleTime started = now;
      // Without a handle (its holder let it go, maybe after cancelling it), nothing can
      // cancel or query the request any more, so its state is only read.
      const bool observed = request->references.load(std::memory_order_acquire) != 1;
      std::uint32_t seen = request->state.load(std::memory_order_acquire);
      while (observed && (seen & ScheduledRequest::kCancelled) == 0 &&
             !request->state.compare_exchange_weak(seen, seen | ScheduledRequest::kRunning,
                                                   std::memory_order_acquire)) {
      }
      if ((seen & ScheduledRequest::kCancelled) != 0) {
        finish(request);  // a cancelled request is dropped here unrun
        continue;
      }
      // Its own start, not the batch's: earlier callbacks may have taken long.
      if (request->repeat_ms != 0) started = TickCount();
      const ScheduledRequest* outer = std::exchange(running_here, request);
      request->function();
      running_here = outer;
      if (observed) {
        std::uint32_t seen = request->state.load(std::memory_order_relaxed);
        while (!request->state.compare_exchange_weak(
            seen,
            (seen | ScheduledRequest::kTriggered) &
                ~(ScheduledRequest::kRunning | ScheduledRequest::kWaiters),
            std::memory_order_release, std::memory_order_relaxed)) {
        }
        // The queue's reference keeps the request alive for this.
        if ((seen & ScheduledRequest::kWaiters) != 0) request->state.notify_all();
      }
      if (request->repeat_ms != 0) {
        // The next run is timed from the start of this one.
        request->due_ms = SaturatingAdd(started, request->repeat_ms);
        std::lock_guard<std::mutex> relock(mutex_);
        heap_.push_back(request);
        std::push_heap(heap_.begin(), heap_.end(), Later());
      } else {
        finish(request);
      }
    }
    // Requests left when terminating are dropped unrun.
    while (!batch.empty()) finish(batch.PopFront());
    if (releasing != nullptr) ReleaseFromBlock(releasing, released);
    LockBriefly(mutex_);
    lock = std::unique_lock<std::mutex>(mutex_, std::adopt_lock);
    running_repeat_ = false;
    poll = true;
  }
}

}  // namespace nimbus
