// Win32 stand-in: window classes, windows and their messages.
#include <atomic>
#include <optional>
#include <utility>

#include "platform/win32/ui/ui_state.h"
#include "win32_ui_testing.h"

namespace win32_stub::internal {

// Simulates windows as entries in a process-wide table keyed by made-up handles, with no real
// display behind them. Registering a class stores its procedure; creating a window copies that
// procedure into the entry, and state changes then send messages to it synchronously. The pattern
// throughout is to change the table under the lock, copy out what is needed, unlock, and then
// send, because a procedure may re-enter these functions and the mutex is not recursive. After a
// send the window may be gone, so code looks it up again by handle.
UiState& Ui() {
  static UiState* const state = new UiState();  // lives until the process ends
  return *state;
}

// fetch_add returns the old value, so the first handle is 0x10010 and the next 0x10020. The atomic
// counter makes this independent of the UI lock.
std::uintptr_t NextHandleValue() {
  static std::atomic<std::uintptr_t> next{0x10000};
  return next.fetch_add(16) + 16;
}

}  // namespace win32_stub::internal

using win32_stub::internal::Ui;
using win32_stub::internal::Window;

namespace {

// Returns a copy of the procedure, so the caller can use it after the lock is gone. An unknown
// window gives nullopt.
std::optional<WNDPROC> ProcOf(HWND hwnd) {
  auto& ui = Ui();
  std::lock_guard lock(ui.mu);
  auto it = ui.windows.find(hwnd);
  if (it == ui.windows.end()) return std::nullopt;
  return it->second.proc;
}

// Must be called without the UI lock held. A window that no longer exists yields 0, which callers
// can't tell from a procedure that returned 0.
LRESULT Send(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto proc = ProcOf(hwnd);
  if (!proc || *proc == nullptr) return 0;
  return (*proc)(hwnd, message, wparam, lparam);
}

// Moves and/or resizes; sends WM_SIZE when the size changed.
BOOL Place(HWND hwnd, std::optional<POINT> origin, std::optional<SIZE> size) {
  bool resized = false;
  int width = 0, height = 0;
  {
    auto& ui = Ui();
    std::lock_guard lock(ui.mu);
    auto it = ui.windows.find(hwnd);
    if (it == ui.windows.end()) return FALSE;
    Window& w = it->second;
    if (origin) {
      w.x = origin->x;
      w.y = origin->y;
    }
    if (size) {
      // Compared before the new size is stored; a move alone, or a resize to the same size, sends
      // nothing.
      resized = w.width != size->cx || w.height != size->cy;
      w.width = size->cx;
      w.height = size->cy;
    }
    // Copied out because the entry may be erased by the time the message is sent.
    width = w.width;
    height = w.height;
  }
  // Width goes in the low 16 bits and height in the next 16: 800 by 600 becomes 0x02580320.
  if (resized) Send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  return TRUE;
}

// Returns a snapshot of handles, so DestroyWindow can erase children while looping over the
// result.
std::vector<HWND> ChildrenOf(HWND hwnd) {
  auto& ui = Ui();
  std::lock_guard lock(ui.mu);
  std::vector<HWND> out;
  for (auto& [handle, w] : ui.windows) {
    if (w.parent == hwnd) out.push_back(handle);
  }
  return out;
}

}  // namespace

ATOM WINAPI RegisterClassW(const WNDCLASSW* wc) {
  if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpfnWndProc == nullptr) return 0;
  auto& ui = Ui();
  std::lock_guard lock(ui.mu);
  std::wstring name(wc->lpszClassName);
  // A duplicate name fails and leaves the first registration as it was.
  if (ui.classes.contains(name)) return 0;
  auto& entry = ui.classes[name];
  entry.fields = *wc;
  entry.name = name;
  // The caller's string may not outlive this call, so the pointer is moved to the stored name. Map
  // nodes don't relocate, so it stays valid until the class is erased.
  entry.fields.lpszClassName = entry.name.c_str();
  entry.fields.lpszMenuName = nullptr;
  return static_cast<ATOM>(0xC000 + ui.classes.size());
}

BOOL WINAPI UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
  if (class_name == nullptr) return FALSE;
  auto& ui = Ui();
  std::lock_guard lock(ui.mu);
  auto it = ui.classes.find(class_name);
  if (it == ui.classes.end()) return FALSE;
  // A class stays while a window uses it, including one partway through destruction, whose entry
  // is still in the table.
  for (auto& [handle, w] : ui.windows) {
    if (w.class_name == it->first) return FALSE;
  }
  ui.classes.erase(it);
  return TRUE;
}

// Adds the entry, then sends WM_NCCREATE, WM_CREATE and, depending on the style, WM_SIZE. Either
// creation message can veto the window, which makes the result null.
HWND WINAPI CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (class_name == nullptr) return nullptr;
  HWND hwnd = nullptr;
  {
    auto& ui = Ui();
    std::lock_guard lock(ui.mu);
    auto cls = ui.classes.find(class_name);
    if (cls == ui.classes.end()) return nullptr;
    const bool message_only = parent == HWND_MESSAGE;
    if (!message_only && (style & WS_CHILD) != 0 && (parent == nullptr || !ui.windows.contains(parent))) {
      return nullptr;
    }
    hwnd = win32_stub::internal::NewHandle<HWND>();
    // The entry must exist before the first message, since Send finds the procedure through it.
    Window& w = ui.windows[hwnd];
    w.class_name = cls->first;
    w.title = window_name != nullptr ? window_name : L"";
    w.proc = cls->second.fields.lpfnWndProc;
    // Visibility lives in its own field; GetWindowLongPtrW merges WS_VISIBLE back in for
    // GWL_STYLE.
    w.style = style & ~static_cast<DWORD>(WS_VISIBLE);
    w.x = x;
    w.y = y;
    w.width = width < 0 ? 0 : width;
    w.height = height < 0 ? 0 : height;
    w.parent = message_only ? nullptr : parent;
    w.message_only = message_only;
    // An ordinary top-level window gets its first WM_SIZE from ShowWindow; child and popup windows
    // get theirs at the end of creation.
    w.needs_size = !message_only && (style & (WS_CHILD | WS_POPUP)) == 0;
  }
  // Height precedes width and y precedes x, as CREATESTRUCTW lays them out. It carries the
  // caller's raw values, so a negative width shows here though the entry holds 0. It lives on the
  // stack, so procedures must not keep the pointer.
  CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                   window_name, class_name, ex_style};
  const LPARAM lp = reinterpret_cast<LPARAM>(&cs);
  // A zero answer refuses creation. The window then gets WM_NCDESTROY without WM_DESTROY and is
  // erased directly.
  if (Send(hwnd, WM_NCCREATE, 0, lp) == 0) {
    Send(hwnd, WM_NCDESTROY, 0, 0);
    std::lock_guard lock(Ui().mu);
    Ui().windows.erase(hwnd);
    return nullptr;
  }
  // By now the window counts as created, so -1 takes the full DestroyWindow path, WM_DESTROY
  // included.
  if (Send(hwnd, WM_CREATE, 0, lp) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (parent == HWND_MESSAGE) return hwnd;
  if ((style & (WS_CHILD | WS_POPUP)) != 0) {
    Send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width < 0 ? 0 : width, height < 0 ? 0 : height));
  }
  if ((style & WS_VISIBLE) != 0) ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

// With one child the order is parent WM_DESTROY, child WM_DESTROY, child WM_NCDESTROY, parent
// WM_NCDESTROY. The entry survives until the end, so handlers can still read the window's user
// data.
BOOL WINAPI DestroyWindow(HWND hwnd) {
  {
    auto& ui = Ui();
    std::lock_guard lock(ui.mu);
    auto it = ui.windows.find(hwnd);
    if (it == ui.windows.end() || it->second.destroying) return FALSE;
    // Makes a nested or repeated call for the same window return FALSE instead of recursing.
    it->second.destroying = true;
    it->second.visible = false;
  }
  Send(hwnd, WM_DESTROY, 0, 0);
  // Children are looked up after WM_DESTROY: its handler may already have ended some.
  for (HWND child : ChildrenOf(hwnd)) DestroyWindow(child);
  Send(hwnd, WM_NCDESTROY, 0, 0);
  auto& ui = Ui();
  std::lock_guard lock(ui.mu);
  // Erased by handle, because the earlier iterator may be stale after the unlocked sends.
  ui.windows.erase(hwnd);
  if (ui.focus == hwnd) ui.focus = nullptr;
  return TRUE;
}

BOOL WINAPI IsWindow(HWND hwnd) {
  std::lock_guard lock(Ui().mu);
  return Ui().windows.contains(hwnd) ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND hwnd) {
  std::lock_guard lock(Ui().mu);
  auto it = Ui().windows.find(hwnd);
  return it != Ui().windows.end() && it->second.visible ? TRUE : FALSE;
}

LRESULT WINAPI DefWindowProcW(HWND hwnd, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_NCCREATE:
      // Creation needs a nonzero answer here, so procedures that forward WM_NCCREATE to this
      // default let it go on. For WM_CREATE the default 0 also means continue.
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    default:
      return 0;
  }
}

// The result is the earlier visibility, not success: showing a hidden window returns FALSE.
BOOL WINAPI ShowWindow(HWND hwnd, int command) {
  bool was_visible = false, first = false, top_level = false;
  int width = 0, height = 0;
  {
    auto& ui = Ui();
    std::lock_guard lock(ui.mu);
    auto it = ui.windows.find(hwnd);
    if (it == ui.windows.end()) return FALSE;
    Window& w = it->second;
    if (w.message_only) return FALSE;
    was_visible = w.visible;
    w.visible = command != SW_HIDE;
    first = w.visible && w.needs_size;
    // Cleared under the lock before anything is sent, so a nested ShowWindow from a handler can't
    // send the first WM_SIZE twice.
    if (w.visible) w.needs_size = false;
    top_level = w.parent == nullptr;
    width = w.width;
    height = w.height;
  }
  if (!was_visible && command != SW_HIDE && top_level) Send(hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
  if (first) Send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  return was_visible ? TRUE : FALSE;
}

HWND WINAPI SetParent(HWND child, HWND new_parent) {
  auto& ui = Ui();
  std::lock_guard lock(ui.mu);
  auto it = ui.windows.find(child);
  if (it == ui.windows.end() || child == new_parent) return nullptr;
  if (new_parent != nullptr && !ui.windows.contains(new_parent)) return nullptr;
  // Null is returned both on failure and when there was no earlier parent.
  return std::exchange(it->second.parent, new_parent);
}

HWND WINAPI GetParent(HWND hwnd) {
  std::lock_guard lock(Ui().mu);
  auto it = Ui().windows.find(hwnd);
  // A window without WS_CHILD reports null here even if a parent is stored; GetAncestor with
  // GA_PARENT returns the stored one.
  if (it == Ui().windows.end() || (it->second.style & WS_CHILD) == 0) return nullptr;
  return it->second.parent;
}

HWND WINAPI GetAncestor(HWND hwnd, UINT flags) {
  std::lock_guard lock(Ui().mu);
  auto& windows = Ui().windows;
  auto it = windows.find(hwnd);
  if (it == windows.end()) return nullptr;
  if (flags == GA_PARENT) return it->second.parent;
  // Both root flags take the same walk up the parent links, and a window without a parent is its
  // own root.
  if (flags != GA_ROOT && flags != GA_ROOTOWNER) return nullptr;
  // Parents always exist (destroying a window destroys its children first), so the chain ends.
  while (it->second.parent != nullptr) it = windows.find(it->second.parent);
  return it->first;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  return Place(hwnd, POINT{x, y}, SIZE{width < 0 ? 0 : width, height < 0 ? 0 : height});
}

BOOL WINAPI SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  std::optional<POINT> origin;
  std::optional<SIZE> size;
  // SWP_NOMOVE and SWP_NOSIZE are the flags acted on; an empty optional tells Place to keep the
  // old value.
  if ((flags & SWP_NOMOVE) == 0) origin = POINT{x, y};
  if ((flags & SWP_NOSIZE) == 0) size = SIZE{cx < 0 ? 0 : cx, cy < 0 ? 0 : cy};
  return Place(hwnd, origin, size);
}

BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
  if (rect == nullptr) return FALSE;
  std::lock_guard lock(Ui().mu);
  auto it = Ui().windows.find(hwnd);
  if (it == Ui().windows.end()) return FALSE;
  *rect = RECT{0, 0, it->second.width, it->second.height};
  return TRUE;
}

BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
  if (rect == nullptr) return FALSE;
  std::lock_guard lock(Ui().mu);
  auto it = Ui().windows.find(hwnd);
  if (it == Ui().windows.end()) return FALSE;
  const Window& w = it->second;
  *rect = RECT{w.x, w.y, w.x + w.width, w.y + w.height};
  return TRUE;
}

HWND WINAPI SetFocus(HWND hwnd) {
  HWND old;
  {
    auto& ui = Ui();
    std::lock_guard lock(ui.mu);
    if (hwnd != nullptr && !ui.windows.contains(hwnd)) return nullptr;
    // Focus moves before the messages go out, so GetFocus inside a WM_KILLFOCUS handler already
    // returns the new window.
    old = std::exchange(ui.focus, hwnd);
  }
  if (old == hwnd) return old;
  if (old != nullptr) Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd != nullptr) Send(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND WINAPI GetFocus() {
  std::lock_guard lock(Ui().mu);
  return Ui().focus;
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard lock(Ui().mu);
  auto it = Ui().windows.find(hwnd);
  if (it == Ui().windows.end()) return 0;
  if (index == GWLP_USERDATA) return std::exchange(it->second.user_data, value);
  // A null procedure is refused. A new one applies from the next message, since Send looks it up
  // per call, and the old one is returned so that the caller can chain to it.
  if (index == GWLP_WNDPROC && value != 0) {
    return reinterpret_cast<LONG_PTR>(std::exchange(it->second.proc, reinterpret_cast<WNDPROC>(value)));
  }
  return 0;
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND hwnd, int index) {
  std::lock_guard lock(Ui().mu);
  auto it = Ui().windows.find(hwnd);
  if (it == Ui().windows.end()) return 0;
  if (index == GWLP_USERDATA) return it->second.user_data;
  if (index == GWLP_WNDPROC) return reinterpret_cast<LONG_PTR>(it->second.proc);
  if (index == GWL_STYLE) {
    const DWORD style = (it->second.style & ~static_cast<DWORD>(WS_VISIBLE)) | (it->second.visible ? WS_VISIBLE : 0);
    return static_cast<LONG_PTR>(style);
  }
  return 0;
}

// Runs the procedure on the calling thread and bypasses the message queue.
LRESULT WINAPI SendMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return Send(hwnd, message, wparam, lparam);
}

namespace win32_stub {

// The name must not be null, since the lookup builds a string from it.
std::optional<WindowClassRecord> GetWindowClassForTesting(const wchar_t* class_name) {
  std::lock_guard lock(Ui().mu);
  auto it = Ui().classes.find(class_name);
  if (it == Ui().classes.end()) return std::nullopt;
  const WNDCLASSW& f = it->second.fields;
  return WindowClassRecord{f.style, f.hIcon, f.hCursor, f.hInstance, f.hbrBackground != nullptr};
}

int LiveWindowCountForTesting() {
  std::lock_guard lock(Ui().mu);
  return static_cast<int>(Ui().windows.size());
}

std::wstring GetWindowTitleForTesting(HWND hwnd) {
  std::lock_guard lock(Ui().mu);
  auto it = Ui().windows.find(hwnd);
  return it != Ui().windows.end() ? it->second.title : std::wstring();
}

// Returns the stored style, which lacks WS_VISIBLE even while the window is shown.
DWORD GetWindowStyleForTesting(HWND hwnd) {
  std::lock_guard lock(Ui().mu);
  auto it = Ui().windows.find(hwnd);
  return it != Ui().windows.end() ? it->second.style : 0;
}

}  // namespace win32_stub
