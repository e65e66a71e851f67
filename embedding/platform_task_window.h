// PlatformTaskWindow: the message-only window through which other threads wake the platform thread.
#ifndef EMBEDDING_PLATFORM_TASK_WINDOW_H_
#define EMBEDDING_PLATFORM_TASK_WINDOW_H_

#include <windows.h>

#include <memory>

#include "embedding/platform_task_queue.h"
#include "tessera_desktop.h"

namespace tessera {

// One per embedder messenger, shared by the engine's and every registrar's messenger
// wrapper, so that all host-to-UI traffic of an engine keeps one order. Owns a
// message-only window (HWND_MESSAGE parent) whose procedure drains the queue when a
// wake-up arrives. Made, shared and destroyed on the platform thread; the queue it
// hands out may be used from any thread and outlives the window.
class PlatformTaskWindow {
 public:
  // The window of `messenger`, made on first use; the calling thread is the platform
  // thread. Without a window (creation failed, reported on standard error) the queue
  // still works, drained by the next hand-over on the platform thread.
  static std::shared_ptr<PlatformTaskWindow> ForMessenger(TesseraDesktopMessengerRef messenger);

  explicit PlatformTaskWindow(TesseraDesktopMessengerRef messenger);
  // Closes the queue (queued work is dropped) and destroys the window.
  ~PlatformTaskWindow();
  PlatformTaskWindow(const PlatformTaskWindow&) = delete;
  PlatformTaskWindow& operator=(const PlatformTaskWindow&) = delete;

  const std::shared_ptr<PlatformTaskQueue>& queue() const { return queue_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // A counted reference: while this window lives its address names this messenger only.
  TesseraDesktopMessengerRef messenger_;
  std::shared_ptr<PlatformTaskQueue> queue_;
  HWND window_ = nullptr;
};

}  // namespace tessera

#endif  // EMBEDDING_PLATFORM_TASK_WINDOW_H_
