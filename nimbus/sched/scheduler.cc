// Scheduler: a due-time min-heap served by one worker thread.
#include "nimbus/sched/scheduler.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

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

// Longest single wait; the worker simply re-checks the heap afterwards.
constexpr ScheduleTime kMaxWaitMs = 24 * 60 * 60 * 1000;

}  // namespace

struct Scheduler::RequestData {
  std::uint64_t id;
  std::shared_ptr<Callback> callback;
  ScheduleTime delay_ms;
  ScheduleTime repeat_ms;
  ScheduleTime due_ms;
  std::shared_ptr<RequestStatusBlock> status;
};

bool Scheduler::Later::operator()(const std::unique_ptr<RequestData>& a,
                                  const std::unique_ptr<RequestData>& b) const {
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
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  queue_.clear();
}

RequestHandle Scheduler::Schedule(std::function<void()> function, ScheduleTime delay_ms,
                                  ScheduleTime repeat_ms) {
  return Schedule(std::make_shared<CallbackStdFunction>(std::move(function)), delay_ms,
                  repeat_ms);
}

RequestHandle Scheduler::Schedule(std::shared_ptr<Callback> callback, ScheduleTime delay_ms,
                                  ScheduleTime repeat_ms) {
  auto request = std::make_unique<RequestData>();
  request->callback = std::move(callback);
  request->delay_ms = delay_ms;
  request->repeat_ms = repeat_ms;
  request->status = std::make_shared<RequestStatusBlock>(repeat_ms != 0);
  RequestHandle handle(request->status);
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!worker_.joinable() && !terminating_) worker_ = std::thread([this] { WorkerLoop(); });
    request->id = ++last_request_id_;
    request->due_ms = SaturatingAdd(TickCount(), delay_ms);
    Push(std::move(request));
  }
  wake_up_.Post();
  return handle;
}

void Scheduler::Push(std::unique_ptr<RequestData> request) {
  queue_.push_back(std::move(request));
  std::push_heap(queue_.begin(), queue_.end(), Later());
}

void Scheduler::ShutdownWorker() {
  std::thread worker;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (terminating_) return;
    terminating_ = true;
    worker = std::move(worker_);
  }
  wake_up_.Post();
  if (worker.joinable()) worker.join();
}

void Scheduler::WorkerLoop() {
  for (;;) {
    ScheduleTime now;
    std::unique_ptr<RequestData> request;
    std::optional<ScheduleTime> wait_ms;  // empty: wait without timeout
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      now = TickCount();
      // Checked on every turn, not only after a wait: a backlog of due requests (or a
      // repeat shorter than its callback) must not keep a terminating worker alive.
      if (terminating_) return;
      if (!queue_.empty()) {
        if (queue_.front()->due_ms > now) {
          wait_ms = std::min(queue_.front()->due_ms - now, kMaxWaitMs);
        } else {
          std::pop_heap(queue_.begin(), queue_.end(), Later());
          request = std::move(queue_.back());
          queue_.pop_back();
        }
      }
    }

    if (request) {
      bool ran = false;
      {
        std::lock_guard<std::recursive_mutex> status_lock(request->status->mutex);
        if (request->callback && !request->status->cancelled) {
          request->callback->Run();
          request->status->triggered = true;
          ran = true;
        }
      }
      if (ran && request->repeat_ms != 0) {
        request->due_ms = SaturatingAdd(now, request->repeat_ms);
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        Push(std::move(request));
      }
      continue;
    }

    if (wait_ms) {
      wake_up_.TimedWait(static_cast<int>(*wait_ms));
    } else {
      wake_up_.Wait();
    }
    // Many posts wake the worker once.
    while (wake_up_.TryWait()) {
    }
  }
}

}  // namespace nimbus
