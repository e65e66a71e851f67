// The host's windows read through public Win32 calls only: built for both targets, so the Linux
// run checks the host against the stand-in and the Windows run checks it against the system.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "embedding/tessera_project.h"
#include "plugin_calls.h"
#include "runner/tessera_window.h"
#include "runner/win32_window.h"
#include "tessera_driver.h"

namespace {

constexpr char kCoreChannel[] = "dev.tessera.bridge.nimbus_core_platform_interface.NimbusCoreHostApi.initializeApp";

// Set when the message loop retrieved WM_QUIT.
bool g_quit_seen = false;

// Dispatches messages until `done` holds or a guard of a few seconds passes (never a timing
// assertion: every awaited message is already posted or follows from one). True when `done` held.
bool PumpUntil(const std::function<bool()>& done) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        g_quit_seen = true;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > guard) return false;
    std::this_thread::yield();
  }
}

// Dispatches what is queued now.
void Drain() { PumpUntil([] { return true; }); }

RECT WindowRect(HWND hwnd) {
  RECT r{};
  EXPECT_TRUE(GetWindowRect(hwnd, &r));
  return r;
}

RECT ClientRect(HWND hwnd) {
  RECT r{};
  EXPECT_TRUE(GetClientRect(hwnd, &r));
  return r;
}

DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }

class HostWindowConformance : public ::testing::Test {
 protected:
  HostWindowConformance() : project_(L"data") { Reset(); }
  ~HostWindowConformance() override {
    Drain();  // nothing of this test reaches the next one
    EXPECT_EQ(tessera_driver::LiveEngineCount(), 0);
    Reset();
  }
  static void Reset() {
    g_quit_seen = false;
    tessera_driver::Reset();
    plugin_calls::Clear();
  }

  // The engine's view: the window the host adopted as its only child.
  static HWND ViewOf(HWND top) {
    HWND view = GetFocus();
    return view != nullptr && GetAncestor(view, GA_PARENT) == top ? view : nullptr;
  }

  tessera::TesseraProject project_;
};

// Position and size are logical pixels scaled by the DPI of the monitor nearest the origin.
TEST_F(HostWindowConformance, CreatesAtTheMonitorsScale) {
  struct Case {
    UINT dpi;
    LONG left, top, width, height;
  };
  const HMONITOR monitor = MonitorFromPoint(POINT{20, 30}, MONITOR_DEFAULTTONEAREST);
  for (const Case& c : {Case{96, 20, 30, 400, 300}, Case{120, 25, 37, 500, 375}, Case{144, 30, 45, 600, 450},
                        Case{192, 40, 60, 800, 600}}) {
    tessera_driver::SetMonitorDpi(monitor, c.dpi);
    Win32Window window;
    ASSERT_TRUE(window.Create(L"Velmora", {20, 30}, {400, 300})) << c.dpi;
    const HWND hwnd = window.GetHandle();
    const RECT r = WindowRect(hwnd);
    EXPECT_EQ(r.left, c.left) << c.dpi;
    EXPECT_EQ(r.top, c.top) << c.dpi;
    EXPECT_EQ(r.right - r.left, c.width) << c.dpi;
    EXPECT_EQ(r.bottom - r.top, c.height) << c.dpi;
    const DWORD style = Style(hwnd);
    EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, static_cast<DWORD>(WS_OVERLAPPEDWINDOW)) << c.dpi;
    EXPECT_EQ(style & (WS_CHILD | WS_POPUP | WS_VISIBLE), 0u) << c.dpi;
    EXPECT_FALSE(IsWindowVisible(hwnd)) << c.dpi;
    EXPECT_EQ(GetParent(hwnd), nullptr) << c.dpi;
  }
  // Without an override the scale is the system's own answer for the window.
  tessera_driver::Reset();
  Win32Window window;
  ASSERT_TRUE(window.Create(L"Velmora", {20, 30}, {400, 300}));
  const UINT dpi = GetDpiForWindow(window.GetHandle());
  ASSERT_NE(dpi, 0u);
  const RECT r = WindowRect(window.GetHandle());
  EXPECT_EQ(r.right - r.left, static_cast<LONG>(400 * (dpi / 96.0)));
  EXPECT_EQ(r.bottom - r.top, static_cast<LONG>(300 * (dpi / 96.0)));
}

// The window stays hidden until the engine's first frame; the view fills the client area.
TEST_F(HostWindowConformance, ShownAtTheFirstFrameWithTheViewFillingTheClientArea) {
  TesseraWindow window(project_);
  ASSERT_TRUE(window.Create(L"Velmora", {20, 30}, {400, 300}));
  const HWND top = window.GetHandle();
  const HWND view = ViewOf(top);
  ASSERT_NE(view, nullptr) << "the adopted view has the focus";
  EXPECT_EQ(GetAncestor(view, GA_ROOT), top);
  EXPECT_FALSE(IsWindowVisible(top)) << "no frame yet";
  EXPECT_EQ(Style(top) & WS_VISIBLE, 0u);

  auto view_fills_client = [&] {
    const RECT client = ClientRect(top);
    const RECT v = WindowRect(view);
    EXPECT_EQ(v.right - v.left, client.right - client.left);
    EXPECT_EQ(v.bottom - v.top, client.bottom - client.top);
  };
  view_fills_client();

  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(top) != FALSE; })) << "the first frame shows it";
  EXPECT_NE(Style(top) & WS_VISIBLE, 0u);
  EXPECT_GE(tessera_driver::GetCounters().frames, 1);
  view_fills_client();

  // The view follows the client area when the window is resized.
  ASSERT_TRUE(MoveWindow(top, 20, 30, 520, 410, TRUE));
  Drain();
  const RECT moved = WindowRect(top);
  EXPECT_EQ(moved.right - moved.left, 520);
  EXPECT_EQ(moved.bottom - moved.top, 410);
  view_fills_client();
}

// Closing the window ends the engine and, when asked, the message loop. One case per test: under
// Wine each closing of a shown window takes a while.
class HostWindowClosing : public HostWindowConformance, public ::testing::WithParamInterface<bool> {};

TEST_P(HostWindowClosing, EndsTheLoopOnlyWhenAsked) {
  const bool quit_on_close = GetParam();
  TesseraWindow window(project_);
  ASSERT_TRUE(window.Create(L"Velmora", {20, 30}, {400, 300}));
  window.SetQuitOnClose(quit_on_close);
  const HWND top = window.GetHandle();
  const HWND view = ViewOf(top);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(top) != FALSE; }));

  g_quit_seen = false;
  ASSERT_TRUE(PostMessageW(top, WM_CLOSE, 0, 0));
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(top); }));
  // WM_QUIT is retrieved once the queue is empty, after the destruction.
  if (quit_on_close) {
    EXPECT_TRUE(PumpUntil([] { return g_quit_seen; })) << "the loop ends";
  } else {
    Drain();
    EXPECT_FALSE(g_quit_seen) << "the loop goes on";
  }
  EXPECT_FALSE(IsWindow(view)) << "the view goes with its parent";
  EXPECT_EQ(window.GetHandle(), nullptr);
  EXPECT_EQ(tessera_driver::LiveEngineCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(QuitOnClose, HostWindowClosing, ::testing::Bool());

// Creating the window registers the nine plugins, in their order, on the window's engine.
TEST_F(HostWindowConformance, CreationRegistersThePluginsInOrder) {
  TesseraWindow window(project_);
  ASSERT_TRUE(window.Create(L"Velmora", {20, 30}, {400, 300}));
  std::vector<std::string> functions;
  for (const auto& call : plugin_calls::Registrations()) functions.push_back(call.function);
  const std::vector<std::string> want = {
      "ConnectivityWindowsPluginRegisterWithRegistrar",     "FileSelectorWindowsRegisterWithRegistrar",
      "InAppWebViewWindowsPluginCApiRegisterWithRegistrar", "SecureStorageWindowsPluginRegisterWithRegistrar",
      "ShareWindowsPluginCApiRegisterWithRegistrar",        "PdfViewerWindowsPluginRegisterWithRegistrar",
      "UrlLauncherWindowsRegisterWithRegistrar"};
  EXPECT_EQ(functions, want);
  auto core = tessera_driver::LastSetCallback(kCoreChannel);
  ASSERT_TRUE(core.has_value());
  EXPECT_TRUE(core->has_callback) << "the core bridge installed its channels";
  window.Destroy();
}

}  // namespace
