// Win32Window: DPI scaling, theme, DPI change, child sizing and focus, quit on close, re-creation, class lifetime.
#include "runner/win32_window.h"

#include <dwmapi.h>
#include <gtest/gtest.h>

#include "tessera_driver.h"
#include "win32_ui_testing.h"

namespace {

// Drives Win32Window through a Win32 stub and reads the resulting window, class, theme and focus
// state back from it. The stub's monitors, registry, message queue and library availability are
// shared by the whole process, so the fixture resets them before and after each test. Sent
// messages reach the window procedure at once, while posted ones wait until Pump dispatches them.
// The window class is shared too: it lives as long as some Win32Window object does, not as long as
// a native window.
constexpr wchar_t kClass[] = L"TESSERA_RUNNER_WIN32_WINDOW";
constexpr wchar_t kThemeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

class Win32WindowTest : public ::testing::Test {
 protected:
  Win32WindowTest() { Reset(); }
  ~Win32WindowTest() override {
    // Runs after the test body's locals are gone, so a count of zero shows that the Win32Window
    // destructors destroyed their native windows, adopted children included.
    EXPECT_EQ(win32_stub::LiveWindowCountForTesting(), 0);
    Reset();
  }
  static void Reset() {
    win32_stub::ResetMonitorsForTesting();
    win32_stub::ClearRegistryForTesting();
    win32_stub::ClearMessageQueueForTesting();
    // One test turns this off; left off, it would change how later windows are created.
    win32_stub::SetUser32AvailableForTesting(true);
    tessera_driver::Reset();
  }
  static RECT WindowRect(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
  }
  static HWND MakeChild() {
    // A static local, because registering the same class name a second time in one process fails.
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &DefWindowProcW;
      wc.lpszClassName = L"TEST_CHILD";
      return RegisterClassW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    // Created without a parent and at 10 by 10, so a later parent or larger size must come from
    // SetChildContent.
    return CreateWindowExW(0, L"TEST_CHILD", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  // Dispatches everything queued; true when WM_QUIT came.
  static bool Pump() {
    MSG msg;
    // PeekMessageW returns false on an empty queue where GetMessageW would block; the case in
    // which no WM_QUIT comes depends on that.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return true;
      DispatchMessageW(&msg);
    }
    return false;
  }
};

TEST_F(Win32WindowTest, CreatesHiddenAtTheMonitorsScale) {
  struct Case {
    UINT dpi;
    RECT want;
  };
  // Origin and size are both scaled by dpi / 96 and fractions are dropped. At 120 the factor is
  // 1.25: 10 becomes 12.5 and then 12, 1280 becomes 1600, so the right edge is 12 + 1600 = 1612.
  for (const Case& c : {Case{96, {10, 10, 1290, 730}}, Case{120, {12, 12, 1612, 912}},
                        Case{144, {15, 15, 1935, 1095}}}) {
    // The DPI must be set before Create, and on the monitor nearest the same point that Create
    // gets as its origin.
    win32_stub::SetMonitorDpiForTesting(MonitorFromPoint({10, 10}, MONITOR_DEFAULTTONEAREST), c.dpi);
    Win32Window window;
    ASSERT_TRUE(window.Create(L"Velmora", {10, 10}, {1280, 720}));
    const RECT r = WindowRect(window.GetHandle());
    EXPECT_EQ(r.left, c.want.left) << c.dpi;
    EXPECT_EQ(r.top, c.want.top) << c.dpi;
    EXPECT_EQ(r.right - r.left, c.want.right - c.want.left) << c.dpi;
    EXPECT_EQ(r.bottom - r.top, c.want.bottom - c.want.top) << c.dpi;
    EXPECT_FALSE(IsWindowVisible(window.GetHandle()));
    EXPECT_EQ(win32_stub::GetWindowTitleForTesting(window.GetHandle()), L"Velmora");
    EXPECT_EQ(win32_stub::GetWindowStyleForTesting(window.GetHandle()), static_cast<DWORD>(WS_OVERLAPPEDWINDOW));
  }
}

TEST_F(Win32WindowTest, UsesTheMonitorNearestTheOrigin) {
  win32_stub::AddMonitorForTesting({1920, 0, 3840, 1080}, 144);
  Win32Window window;
  ASSERT_TRUE(window.Create(L"v", {2000, 100}, {100, 100}));
  // 2000 * 144 / 96 = 3000; the scale of the first monitor would give a different edge.
  EXPECT_EQ(WindowRect(window.GetHandle()).left, 3000);
}

TEST_F(Win32WindowTest, ClassCarriesIconCursorAndNonClientScaling) {
  Win32Window window;
  ASSERT_TRUE(window.Create(L"v", {10, 10}, {100, 100}));
  auto cls = win32_stub::GetWindowClassForTesting(kClass);
  ASSERT_TRUE(cls.has_value());
  EXPECT_EQ(cls->style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
  EXPECT_EQ(win32_stub::IconResourceIdForTesting(cls->icon), 101);
  EXPECT_NE(cls->cursor, nullptr);
  EXPECT_FALSE(cls->has_background);
  // The last entry is the window scaled most recently, which is the one just created.
  EXPECT_EQ(win32_stub::NonClientDpiScaledWindowsForTesting().back(), window.GetHandle());
  EXPECT_EQ(win32_stub::LoadedLibraryCountForTesting(), 0) << "the library is freed again";

  win32_stub::SetUser32AvailableForTesting(false);
  Win32Window older;
  EXPECT_TRUE(older.Create(L"v", {10, 10}, {100, 100})) << "no scaling entry is not an error";
}

TEST_F(Win32WindowTest, TitleBarFollowsTheTheme) {
  {
    // Scoped so that this window is gone before the registry value appears; its count covers
    // creation without a value.
    Win32Window window;
    ASSERT_TRUE(window.Create(L"v", {10, 10}, {100, 100}));
    EXPECT_EQ(win32_stub::DwmAttributeSetCountForTesting(window.GetHandle(), DWMWA_USE_IMMERSIVE_DARK_MODE), 0)
        << "no value: the system default stays";
  }
  // The value says whether apps use the light theme, so 0 has to turn the dark attribute on: the
  // two are inverses.
  win32_stub::SetRegistryDwordForTesting(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme", 0);
  Win32Window window;
  ASSERT_TRUE(window.Create(L"v", {10, 10}, {100, 100}));
  HWND hwnd = window.GetHandle();
  EXPECT_EQ(win32_stub::GetDwmAttributeForTesting(hwnd, DWMWA_USE_IMMERSIVE_DARK_MODE), 1u);

  win32_stub::SetRegistryDwordForTesting(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme", 1);
  EXPECT_EQ(win32_stub::GetDwmAttributeForTesting(hwnd, DWMWA_USE_IMMERSIVE_DARK_MODE), 1u) << "only on the message";
  // The registry is read again when this message arrives; writing the value alone left the
  // attribute at 1.
  SendMessageW(hwnd, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
  EXPECT_EQ(win32_stub::GetDwmAttributeForTesting(hwnd, DWMWA_USE_IMMERSIVE_DARK_MODE), 0u);

  win32_stub::SetRegistryStringForTesting(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme", L"0");
  SendMessageW(hwnd, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
  // The two sets are the one at creation and the one after the first message; the second message
  // added none.
  EXPECT_EQ(win32_stub::DwmAttributeSetCountForTesting(hwnd, DWMWA_USE_IMMERSIVE_DARK_MODE), 2)
      << "a value that is not a DWORD changes nothing";
}

TEST_F(Win32WindowTest, DpiChangeTakesTheSuggestedRectangle) {
  Win32Window window;
  ASSERT_TRUE(window.Create(L"v", {10, 10}, {1280, 720}));
  // The size is 1280 by 720 times 1.5, but the position is unrelated to the old origin, so a
  // window that rescaled itself instead of taking the rectangle would miss it.
  RECT suggested{2000, 40, 2000 + 1920, 40 + 1080};
  // WM_DPICHANGED carries the new DPI in both halves of wParam and a pointer to the suggested
  // rectangle in lParam.
  EXPECT_EQ(SendMessageW(window.GetHandle(), WM_DPICHANGED, MAKELPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)),
            0);
  const RECT r = WindowRect(window.GetHandle());
  EXPECT_EQ(r.left, suggested.left);
  EXPECT_EQ(r.top, suggested.top);
  EXPECT_EQ(r.right, suggested.right);
  EXPECT_EQ(r.bottom, suggested.bottom);
}

TEST_F(Win32WindowTest, ChildFillsTheClientAreaAndTakesTheFocus) {
  Win32Window window;
  ASSERT_TRUE(window.Create(L"v", {10, 10}, {800, 600}));
  HWND child = MakeChild();
  window.SetChildContent(child);
  EXPECT_EQ(GetAncestor(child, GA_PARENT), window.GetHandle());
  EXPECT_EQ(GetFocus(), child);
  RECT r{};
  GetWindowRect(child, &r);
  EXPECT_EQ(r.right - r.left, 800);
  EXPECT_EQ(r.bottom - r.top, 600);

  MoveWindow(window.GetHandle(), 0, 0, 1024, 700, TRUE);
  // A client rectangle starts at 0, 0, so right and bottom are the child's width and height.
  GetClientRect(child, &r);
  EXPECT_EQ(r.right, 1024);
  EXPECT_EQ(r.bottom, 700);

  // Focus is taken away first, so that the activation message has to bring it back.
  SetFocus(nullptr);
  SendMessageW(window.GetHandle(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(GetFocus(), child);
}

TEST_F(Win32WindowTest, ClosingQuitsOnlyWhenAsked) {
  for (bool quit : {true, false}) {
    Win32Window window;
    ASSERT_TRUE(window.Create(L"v", {10, 10}, {100, 100}));
    window.SetQuitOnClose(quit);
    HWND hwnd = window.GetHandle();
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    // Pump removes the WM_QUIT it finds, so the first pass leaves none behind for the second,
    // which expects none.
    EXPECT_EQ(Pump(), quit);
    EXPECT_FALSE(IsWindow(hwnd));
    // The object outlives its native window and must drop the stale handle.
    EXPECT_EQ(window.GetHandle(), nullptr);
  }
}

TEST_F(Win32WindowTest, CreatingAgainReplacesTheNativeWindow) {
  Win32Window window;
  ASSERT_TRUE(window.Create(L"one", {10, 10}, {100, 100}));
  HWND first = window.GetHandle();
  ASSERT_TRUE(window.Create(L"two", {10, 10}, {100, 100}));
  EXPECT_FALSE(IsWindow(first));
  EXPECT_NE(window.GetHandle(), first);
  EXPECT_EQ(win32_stub::LiveWindowCountForTesting(), 1);
}

TEST_F(Win32WindowTest, ClassGoesWithTheLastWindowObject) {
  auto a = std::make_unique<Win32Window>();
  auto b = std::make_unique<Win32Window>();
  ASSERT_TRUE(a->Create(L"a", {10, 10}, {100, 100}));
  ASSERT_TRUE(b->Create(L"b", {10, 10}, {100, 100}));
  a.reset();
  EXPECT_TRUE(win32_stub::GetWindowClassForTesting(kClass).has_value());
  // Destroying the native window alone keeps the class: the object still counts.
  DestroyWindow(b->GetHandle());
  EXPECT_TRUE(win32_stub::GetWindowClassForTesting(kClass).has_value());
  // This object no longer has a native window, yet its end is what unregisters the class.
  b.reset();
  EXPECT_FALSE(win32_stub::GetWindowClassForTesting(kClass).has_value());
  Win32Window again;
  EXPECT_TRUE(again.Create(L"c", {10, 10}, {100, 100})) << "registered anew";
}

}  // namespace
