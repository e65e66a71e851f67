// Win32 stand-in: the message queue (post, quit, get, peek, dispatch).
#include <chrono>
#include <iterator>

#include "platform/win32/ui/ui_state.h"
#include "win32_ui_testing.h"

using win32_stub::internal::Ui;
using win32_stub::internal::UiState;

namespace {

// Keeps one process-wide FIFO of posted messages plus a separate quit flag, both guarded by the
// mutex in the shared UI state. Posting changes that state under the lock and then wakes waiters;
// getting and peeking go through one helper that prefers queued messages to the quit flag.
// Dispatch looks the window up afresh and calls its procedure with the lock released.
DWORD Now() {
  using namespace std::chrono;
  return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Takes the next message under the lock. False when nothing is there.
bool TakeLocked(UiState& ui, MSG* msg, bool remove) {
  if (!ui.queue.empty()) {
    *msg = ui.queue.front();
    if (remove) ui.queue.pop_front();
    return true;
  }
  // Quit is reported once the queue is empty: post A, quit with 3, post B, and the reader gets A,
  // B, then WM_QUIT with wParam 3.
  if (ui.quit_posted) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(ui.quit_code), 0, Now(), {0, 0}};
    if (remove) ui.quit_posted = false;
    return true;
  }
  return false;
}

}  // namespace

BOOL WINAPI PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto& ui = Ui();
  {
    std::lock_guard lock(ui.mu);
    if (hwnd != nullptr && !ui.windows.contains(hwnd)) return FALSE;
    // Quit is a flag and takes no slot, so it can still be posted when this limit refuses
    // messages.
    if (ui.queue.size() >= win32_stub::internal::kMaxQueuedMessages) return FALSE;
    ui.queue.push_back(MSG{hwnd, message, wparam, lparam, Now(), {0, 0}});
  }
  // Wakes all waiters, because MsgWaitForMultipleObjectsEx waits here too and consumes nothing.
  ui.queue_cv.notify_all();
  return TRUE;
}

void WINAPI PostQuitMessage(int exit_code) {
  auto& ui = Ui();
  {
    std::lock_guard lock(ui.mu);
    ui.quit_posted = true;
    ui.quit_code = exit_code;
  }
  ui.queue_cv.notify_all();
}

BOOL WINAPI GetMessageW(LPMSG msg, HWND, UINT, UINT) {
  if (msg == nullptr) return -1;
  auto& ui = Ui();
  std::unique_lock lock(ui.mu);
  // The predicate itself removes the message, so test and removal happen under one hold of the
  // lock. The window and range filters are ignored.
  ui.queue_cv.wait(lock, [&] { return TakeLocked(ui, msg, true); });
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI PeekMessageW(LPMSG msg, HWND, UINT, UINT, UINT remove) {
  if (msg == nullptr) return FALSE;
  auto& ui = Ui();
  std::lock_guard lock(ui.mu);
  return TakeLocked(ui, msg, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE*, DWORD milliseconds, DWORD, DWORD) {
  if (count != 0) return WAIT_FAILED;
  auto& ui = Ui();
  std::unique_lock lock(ui.mu);
  auto ready = [&] { return !ui.queue.empty() || ui.quit_posted; };
  // INFINITE is the largest DWORD and would otherwise count as a finite timeout of about 49.7
  // days.
  if (milliseconds == INFINITE) {
    ui.queue_cv.wait(lock, ready);
    return WAIT_OBJECT_0;
  }
  return ui.queue_cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
  return msg != nullptr && (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) ? TRUE : FALSE;
}

LRESULT WINAPI DispatchMessageW(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  WNDPROC proc = nullptr;
  {
    // The procedure is copied out and run unlocked, since it may call back into functions that
    // take this non-recursive mutex.
    std::lock_guard lock(Ui().mu);
    auto it = Ui().windows.find(msg->hwnd);
    if (it == Ui().windows.end()) return 0;
    proc = it->second.proc;
  }
  return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

namespace win32_stub {

void ClearMessageQueueForTesting() {
  std::lock_guard lock(Ui().mu);
  Ui().queue.clear();
  // quit_code may stay stale, as it is read just while quit_posted is set.
  Ui().quit_posted = false;
}

std::vector<MSG> QueuedMessagesForTesting() {
  std::lock_guard lock(Ui().mu);
  return {Ui().queue.begin(), Ui().queue.end()};
}

}  // namespace win32_stub
