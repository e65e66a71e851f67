// PlatformTaskWindow: window class, the per-messenger table and the wake-up's window procedure.
#include "embedding/platform_task_window.h"

#include <iostream>
#include <map>
#include <mutex>

namespace tessera {
namespace {

// Ties each messenger to a shared window and task queue. ForMessenger finds or makes the pair
// through a locked table, and the constructor names the window as the queue's wake target. A
// wake-up posted by the queue then reaches WindowProc, which finds the object through the window's
// user data and drains the queue.
constexpr wchar_t kClassName[] = L"VelmoraPlatformTaskWindow";
constexpr UINT kWakeMessage = WM_APP + 0x51;

struct Table {
  std::mutex mu;
  // Weak, so the table never keeps a window alive; the last outside owner ends it.
  std::map<TesseraDesktopMessengerRef, std::weak_ptr<PlatformTaskWindow>> windows;
};

Table& Windows() {
  static Table* const table = new Table();  // used by wrappers destroyed at exit
  return *table;
}

}  // namespace

std::shared_ptr<PlatformTaskWindow> PlatformTaskWindow::ForMessenger(TesseraDesktopMessengerRef messenger) {
  Table& table = Windows();
  std::lock_guard lock(table.mu);
  std::weak_ptr<PlatformTaskWindow>& slot = table.windows[messenger];
  // Null for a slot just created and for one whose window has expired; both get a new window.
  std::shared_ptr<PlatformTaskWindow> window = slot.lock();
  if (!window) {
    window = std::make_shared<PlatformTaskWindow>(messenger);
    slot = window;
  }
  return window;
}

PlatformTaskWindow::PlatformTaskWindow(TesseraDesktopMessengerRef messenger)
    : messenger_(TesseraDesktopMessengerAddRef(messenger)), queue_(std::make_shared<PlatformTaskQueue>()) {
  // Runs once per process; a failed registration is remembered, not retried.
  static const bool registered = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &WindowProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kClassName;
    return RegisterClassW(&window_class) != 0;
  }();
  if (registered) {
    window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                              nullptr);
  }
  if (window_ == nullptr) {
    std::cerr << "Failed to create the platform thread's message window; work from other threads waits for the "
                 "next send on the platform thread."
              << std::endl;
    return;
  }
  // Set before the wake target, so the first wake-up already finds the object.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  queue_->SetWakeTarget(window_, kWakeMessage);
}

PlatformTaskWindow::~PlatformTaskWindow() {
  {
    Table& table = Windows();
    std::lock_guard lock(table.mu);
    auto it = table.windows.find(messenger_);
    // A slot that is not expired belongs to a newer window for the same messenger and must stay.
    if (it != table.windows.end() && it->second.expired()) table.windows.erase(it);
  }
  // Before DestroyWindow, so no thread posts to a dead handle.
  queue_->Close();
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  // Last, since the table lookup above needs the address still reserved.
  TesseraDesktopMessengerRelease(messenger_);
}

LRESULT CALLBACK PlatformTaskWindow::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != kWakeMessage) return DefWindowProcW(window, message, wparam, lparam);
  auto* self = reinterpret_cast<PlatformTaskWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return 0;
  // Kept by this copy, should the last wrapper go while a task runs.
  std::shared_ptr<PlatformTaskQueue> queue = self->queue_;
  queue->Drain();
  return 0;
}

}  // namespace tessera
