// Win32 stand-in internals: the process-wide window, class and queue tables.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace win32_stub::internal {

struct WindowClass {
  WNDCLASSW fields{};
  std::wstring name;
};

struct Window {
  std::wstring class_name;
  std::wstring title;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  int x = 0, y = 0, width = 0, height = 0;
  HWND parent = nullptr;
  bool visible = false;
  bool needs_size = false;  // a top-level window gets its first WM_SIZE when first shown
  bool destroying = false;
  bool message_only = false;  // created with HWND_MESSAGE as the parent
  LONG_PTR user_data = 0;
  std::map<DWORD, std::vector<std::uint8_t>> dwm;
  std::map<DWORD, int> dwm_sets;
};

// Guarded by `mu`; never held while a window procedure runs.
struct UiState {
  std::mutex mu;
  std::map<std::wstring, WindowClass> classes;
  std::map<HWND, Window> windows;
  HWND focus = nullptr;

  std::condition_variable queue_cv;
  std::deque<MSG> queue;
  bool quit_posted = false;
  int quit_code = 0;
};

UiState& Ui();

// A fresh handle value, never reused in the process; it points at nothing. Any thread.
std::uintptr_t NextHandleValue();
template <typename Handle>
Handle NewHandle() {
  return reinterpret_cast<Handle>(NextHandleValue());
}

inline constexpr std::size_t kMaxQueuedMessages = 10000;

}  // namespace win32_stub::internal
