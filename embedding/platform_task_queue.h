// PlatformTaskQueue: work handed to the platform thread, run there in the order it was handed over.
#ifndef EMBEDDING_PLATFORM_TASK_QUEUE_H_
#define EMBEDDING_PLATFORM_TASK_QUEUE_H_

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tessera {

// The engine takes host-to-UI messages on its platform thread only. Work handed over on
// another thread waits here, and one posted message per batch wakes the platform thread
// to run it; work handed over on the platform thread runs at once, after anything still
// queued. The queue is bounded by memory only: nothing handed over is ever dropped
// while it is open. Once closed, work is dropped (destroyed unrun).
class PlatformTaskQueue {
 public:
  using Task = std::function<void()>;

  // The calling thread becomes the platform thread.
  PlatformTaskQueue();
  PlatformTaskQueue(const PlatformTaskQueue&) = delete;
  PlatformTaskQueue& operator=(const PlatformTaskQueue&) = delete;

  // True on the platform thread while nothing is queued: work may go out at once, with
  // no hop and nothing to keep it behind. Any thread; does not block.
  bool IsIdleOnPlatformThread() const;

  // Hands `task` to the platform thread. Any thread; never waits for the platform
  // thread. On the platform thread the queue is drained at once, `task` last; on any
  // other, `task` is queued and a wake-up posted unless one is already on its way.
  void Post(Task task);

  // Runs queued tasks in order until none is left, those queued meanwhile included.
  // Platform thread (the wake-up's window procedure).
  void Drain();

  // Where wake-ups go: `message` posted to `window`. Platform thread, before other
  // threads post.
  void SetWakeTarget(HWND window, UINT message);

  // Drops queued work and every later Post; no more wake-ups. Platform thread.
  void Close();

 private:
  const std::thread::id platform_thread_;
  mutable std::mutex mu_;
  std::deque<Task> tasks_;
  HWND wake_window_ = nullptr;
  UINT wake_message_ = 0;
  bool wake_pending_ = false;  // a posted wake-up has not been handled yet
  bool closed_ = false;
};

}  // namespace tessera

#endif  // EMBEDDING_PLATFORM_TASK_QUEUE_H_
