// Win32Window: class registration, DPI-scaled creation, theme and message handling.
#include "runner/win32_window.h"

#include <dwmapi.h>

#include "runner/resource.h"
#include "tessera_desktop.h"

// Older SDK headers (mingw-w64 among them) lack the attribute that Windows 10 20H1 and later accept.
#ifndef DWMWA_USE_IMMERSIVE_DARK_MODE
#define DWMWA_USE_IMMERSIVE_DARK_MODE 20
#endif

namespace {

// Wraps a native top-level window in a C++ object. Create registers the shared window class if
// needed and makes the window; during that call WndProc stores the object pointer in the window's
// user data, and later messages are routed through it to the virtual MessageHandler. Subclasses
// hook in through OnCreate and OnDestroy and may supply a child window that is kept at the size of
// the client area. The count of live objects decides when the class is unregistered. The statics
// here have no lock, so everything belongs on the main thread.
constexpr const wchar_t kWindowClassName[] = L"TESSERA_RUNNER_WIN32_WINDOW";

// 0 means the user's apps use the dark theme.
constexpr const wchar_t kGetPreferredBrightnessRegKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t kGetPreferredBrightnessRegValue[] = L"AppsUseLightTheme";

// Live Win32Window objects (not native windows).
static int g_active_window_count = 0;

using EnableNonClientDpiScaling = BOOL(WINAPI*)(HWND hwnd);

// Truncates toward zero: 10 at a factor of 1.25 gives 12.
int Scale(int source, double scale_factor) { return static_cast<int>(source * scale_factor); }

// Newer systems scale the non-client area themselves when asked; older ones lack the entry.
void EnableFullDpiSupportIfAvailable(HWND hwnd) {
  HMODULE user32_module = LoadLibraryA("User32.dll");
  if (!user32_module) return;
  // The entry is looked up at run time because a direct import would keep the program from
  // starting on systems that lack it.
  auto enable_non_client_dpi_scaling = reinterpret_cast<EnableNonClientDpiScaling>(
      reinterpret_cast<void*>(GetProcAddress(user32_module, "EnableNonClientDpiScaling")));
  if (enable_non_client_dpi_scaling != nullptr) enable_non_client_dpi_scaling(hwnd);
  FreeLibrary(user32_module);
}

}  // namespace

// Registers the window class once and unregisters it on request. Main thread.
class WindowClassRegistrar {
 public:
  ~WindowClassRegistrar() = default;

  static WindowClassRegistrar* GetInstance() {
    if (!instance_) instance_ = new WindowClassRegistrar();  // lives until the process ends
    return instance_;
  }

  // The class name, registering the class first when needed.
  const wchar_t* GetWindowClass();

  void UnregisterWindowClass();

 private:
  WindowClassRegistrar() = default;

  static WindowClassRegistrar* instance_;

  bool class_registered_ = false;
};

WindowClassRegistrar* WindowClassRegistrar::instance_ = nullptr;

const wchar_t* WindowClassRegistrar::GetWindowClass() {
  if (!class_registered_) {
    WNDCLASSW window_class{};
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = kWindowClassName;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.cbClsExtra = 0;
    window_class.cbWndExtra = 0;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
    // Without a class brush the system does not paint the background before the content is drawn.
    window_class.hbrBackground = 0;
    window_class.lpszMenuName = nullptr;
    window_class.lpfnWndProc = Win32Window::WndProc;
    RegisterClassW(&window_class);
    class_registered_ = true;
  }
  return kWindowClassName;
}

void WindowClassRegistrar::UnregisterWindowClass() {
  UnregisterClassW(kWindowClassName, nullptr);
  // Clearing the flag lets a window created later register the class again.
  class_registered_ = false;
}

Win32Window::Win32Window() { ++g_active_window_count; }

Win32Window::~Win32Window() {
  // The count must drop before Destroy, which unregisters the class only when it reads zero.
  // Destroy's call to OnDestroy reaches only the version in this class, as the derived part is
  // already gone; a subclass must release its own resources in its own destructor, as
  // TesseraWindow does.
  --g_active_window_count;
  Destroy();
}

bool Win32Window::Create(const std::wstring& title, const Point& origin, const Size& size) {
  // Calling Create again on the same object first tears down the window it had.
  Destroy();

  const wchar_t* window_class = WindowClassRegistrar::GetInstance()->GetWindowClass();

  const POINT target_point = {static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
  HMONITOR monitor = MonitorFromPoint(target_point, MONITOR_DEFAULTTONEAREST);
  UINT dpi = TesseraDesktopGetDpiForMonitor(monitor);
  // 96 DPI is a scale of 1. At 144 DPI the factor is 1.5, and a 1280 by 720 window is created as
  // 1920 by 1080 physical pixels.
  double scale_factor = dpi / 96.0;

  // The last argument carries this object to WM_NCCREATE, which arrives before the call returns.
  // The handle is therefore already set when OnCreate measures the client area.
  HWND window = CreateWindowExW(0, window_class, title.c_str(), WS_OVERLAPPEDWINDOW, Scale(origin.x, scale_factor),
                                Scale(origin.y, scale_factor), Scale(size.width, scale_factor),
                                Scale(size.height, scale_factor), nullptr, nullptr, GetModuleHandleW(nullptr), this);

  if (!window) return false;

  UpdateTheme(window);

  // When OnCreate fails the native window still exists; it goes with the next Destroy or with the
  // object.
  return OnCreate();
}

bool Win32Window::Show() { return ShowWindow(window_handle_, SW_SHOWNORMAL); }

// static
LRESULT CALLBACK Win32Window::WndProc(HWND const window, UINT const message, WPARAM const wparam,
                                      LPARAM const lparam) noexcept {
  // Messages that come before this one find no stored pointer and get default handling. This one
  // also goes on to DefWindowProcW, whose result lets creation continue.
  if (message == WM_NCCREATE) {
    auto window_struct = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window_struct->lpCreateParams));

    auto that = static_cast<Win32Window*>(window_struct->lpCreateParams);
    EnableFullDpiSupportIfAvailable(window);
    that->window_handle_ = window;
  } else if (Win32Window* that = GetThisFromHandle(window)) {
    return that->MessageHandler(window, message, wparam, lparam);
  }

  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::MessageHandler(HWND hwnd, UINT const message, WPARAM const wparam,
                                    LPARAM const lparam) noexcept {
  switch (message) {
    case WM_DESTROY:
      // The handle is cleared first so that Destroy does not call DestroyWindow on a window
      // already being destroyed. When Destroy itself started this, OnDestroy runs a second time
      // from here, so overrides must tolerate repeated calls.
      window_handle_ = nullptr;
      Destroy();
      // Posts WM_QUIT, which makes GetMessageW return 0 and ends the loop in wWinMain.
      if (quit_on_close_) PostQuitMessage(0);
      return 0;

    case WM_DPICHANGED: {
      // The system passes the rectangle it suggests for the new DPI; using it keeps the window's
      // apparent size when it moves between monitors.
      auto new_rect = reinterpret_cast<RECT*>(lparam);
      if (new_rect == nullptr) return 0;
      LONG new_width = new_rect->right - new_rect->left;
      LONG new_height = new_rect->bottom - new_rect->top;
      SetWindowPos(hwnd, nullptr, new_rect->left, new_rect->top, new_width, new_height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE: {
      RECT rect = GetClientArea();
      // Size messages can arrive before SetChildContent has run, so there may be no child yet.
      if (child_content_ != nullptr) {
        // The child always fills the client area.
        MoveWindow(child_content_, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
      }
      return 0;
    }

    case WM_ACTIVATE:
      // The child holds the content, so keyboard focus is passed on to it whenever the activation
      // state changes.
      if (child_content_ != nullptr) SetFocus(child_content_);
      return 0;

    case WM_DWMCOLORIZATIONCOLORCHANGED:
      UpdateTheme(hwnd);
      return 0;
  }

  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Win32Window::Destroy() {
  OnDestroy();

  if (window_handle_) {
    DestroyWindow(window_handle_);
    window_handle_ = nullptr;
  }
  if (g_active_window_count == 0) WindowClassRegistrar::GetInstance()->UnregisterWindowClass();
}

Win32Window* Win32Window::GetThisFromHandle(HWND const window) noexcept {
  return reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void Win32Window::SetChildContent(HWND content) {
  child_content_ = content;
  // The content becomes a child of this window before it is moved, so the coordinates below count
  // from the client area's corner.
  SetParent(content, window_handle_);
  RECT frame = GetClientArea();

  MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, true);

  SetFocus(child_content_);
}

RECT Win32Window::GetClientArea() {
  RECT frame{};
  GetClientRect(window_handle_, &frame);
  return frame;
}

bool Win32Window::OnCreate() { return true; }

void Win32Window::OnDestroy() {}

// static
void Win32Window::UpdateTheme(HWND const window) {
  DWORD light_mode;
  DWORD light_mode_size = sizeof(light_mode);
  LSTATUS result = RegGetValueW(HKEY_CURRENT_USER, kGetPreferredBrightnessRegKey, kGetPreferredBrightnessRegValue,
                                RRF_RT_REG_DWORD, nullptr, &light_mode, &light_mode_size);

  // If the value is missing or not a DWORD, the title bar keeps its present look.
  if (result == ERROR_SUCCESS) {
    BOOL enable_dark_mode = light_mode == 0;
    DwmSetWindowAttribute(window, DWMWA_USE_IMMERSIVE_DARK_MODE, &enable_dark_mode, sizeof(enable_dark_mode));
  }
}
