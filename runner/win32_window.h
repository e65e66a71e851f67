// Win32Window: the generic DPI-aware top-level window with a theme-following title bar and one child.
#ifndef RUNNER_WIN32_WINDOW_H_
#define RUNNER_WIN32_WINDOW_H_

#include <windows.h>

#include <string>

// Main thread only. The window class is registered by the first Create of the process
// and unregistered once no Win32Window object is left.
class Win32Window {
 public:
  struct Point {
    unsigned int x;
    unsigned int y;
    Point(unsigned int x, unsigned int y) : x(x), y(y) {}
  };
  struct Size {
    unsigned int width;
    unsigned int height;
    Size(unsigned int width, unsigned int height) : width(width), height(height) {}
  };

  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the hidden native window at `origin` and `size` (logical pixels, scaled for
  // the DPI of the monitor nearest the origin), destroying any earlier one first. True
  // when the window exists and OnCreate succeeded.
  [[nodiscard]] bool Create(const std::wstring& title, const Point& origin, const Size& size);

  // Shows the window; true when it was visible before.
  bool Show();

  // Ends the native window (OnDestroy first); unregisters the class when no window
  // object is left.
  void Destroy();

  // Adopts `content` as the child filling the client area, and focuses it.
  void SetChildContent(HWND content);

  HWND GetHandle() const { return window_handle_; }

  // When set, destroying the native window posts the quit message.
  void SetQuitOnClose(bool quit_on_close) { quit_on_close_ = quit_on_close; }

  RECT GetClientArea();

 protected:
  // Handles the window's messages; returns the message result.
  virtual LRESULT MessageHandler(HWND window, UINT const message, WPARAM const wparam,
                                 LPARAM const lparam) noexcept;

  // Called once the native window exists; false fails Create.
  virtual bool OnCreate();

  // Called when the native window is being destroyed.
  virtual void OnDestroy();

 private:
  friend class WindowClassRegistrar;

  // The class's window procedure: binds the object on WM_NCCREATE, then forwards.
  static LRESULT CALLBACK WndProc(HWND const window, UINT const message, WPARAM const wparam,
                                  LPARAM const lparam) noexcept;

  static Win32Window* GetThisFromHandle(HWND const window) noexcept;

  // Dark title bar when the user's apps theme is dark; unchanged when unreadable.
  static void UpdateTheme(HWND const window);

  bool quit_on_close_ = false;
  HWND window_handle_ = nullptr;
  HWND child_content_ = nullptr;
};

#endif  // RUNNER_WIN32_WINDOW_H_
