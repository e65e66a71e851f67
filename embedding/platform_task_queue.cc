// PlatformTaskQueue: the queue, its wake-up rule and its drain.
#include "embedding/platform_task_queue.h"

#include <utility>

namespace tessera {

PlatformTaskQueue::PlatformTaskQueue() : platform_thread_(std::this_thread::get_id()) {}

bool PlatformTaskQueue::IsIdleOnPlatformThread() const {
  if (std::this_thread::get_id() != platform_thread_) return false;
  std::lock_guard lock(mu_);
  return tasks_.empty();
}

void PlatformTaskQueue::Post(Task task) {
  const bool on_platform_thread = std::this_thread::get_id() == platform_thread_;
  Task dropped;  // destroyed after the lock is released: it may hold the last references
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      dropped = std::move(task);
    } else {
      tasks_.push_back(std::move(task));
      // One wake-up per batch: Windows drops posts beyond a thread's quota (10,000), so
      // never one per task. A failed post leaves the flag clear; the queue is then
      // drained by the wake-up of the next hand-over from any thread, or at once by
      // the next hand-over on the platform thread. Posted under the lock, so Close
      // cannot destroy the window between the check and the post.
      if (!on_platform_thread && !wake_pending_ && wake_window_ != nullptr) {
        wake_pending_ = PostMessageW(wake_window_, wake_message_, 0, 0) != 0;
      }
    }
  }
  if (on_platform_thread && !dropped) Drain();
}

void PlatformTaskQueue::Drain() {
  std::unique_lock lock(mu_);
  // Work handed over from here on needs a new wake-up; an extra one finds the queue empty.
  wake_pending_ = false;
  while (!tasks_.empty()) {
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

void PlatformTaskQueue::SetWakeTarget(HWND window, UINT message) {
  std::lock_guard lock(mu_);
  wake_window_ = window;
  wake_message_ = message;
}

void PlatformTaskQueue::Close() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    wake_window_ = nullptr;
    dropped.swap(tasks_);
  }
}

}  // namespace tessera
