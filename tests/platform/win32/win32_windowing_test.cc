// Win32 stand-in: window lifecycle and messages, the queue, monitors, registry, DWM, COM and command lines.
#include <dwmapi.h>
#include <objbase.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "win32_ui_testing.h"

namespace {

std::vector<UINT> g_seen;
// Read back during WM_CREATE, so it holds the creation parameter only if WM_NCCREATE ran earlier
// and stored it.
LONG_PTR g_user_data_at_create = 0;

// Creation and destruction send their messages synchronously, so the log is complete when
// CreateWindowExW or DestroyWindow returns. Logging comes first, before the message is handled.
LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  g_seen.push_back(message);
  if (message == WM_NCCREATE) {
    // Only creation messages carry a CREATESTRUCTW in lparam; the cast would be wrong for other
    // messages.
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  if (message == WM_CREATE) g_user_data_at_create = GetWindowLongPtrW(hwnd, GWLP_USERDATA);
  // The default result for WM_NCCREATE is nonzero, which lets creation go on; a zero there cancels
  // the window, as the REFUSING class below shows.
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

class WindowingTest : public ::testing::Test {
 protected:
  WindowingTest() {
    g_seen.clear();
    win32_stub::ClearMessageQueueForTesting();
    WNDCLASSW wc{};
    wc.lpfnWndProc = &RecordingProc;
    wc.lpszClassName = L"RECORDING";
    // EXPECT is used because a gtest ASSERT returns from its function and cannot be used in a
    // constructor.
    EXPECT_NE(RegisterClassW(&wc), 0);
  }
  ~WindowingTest() override {
    // Tests must destroy their own windows: a leaked one fails here and also makes the
    // unregistration below fail.
    EXPECT_EQ(win32_stub::LiveWindowCountForTesting(), 0);
    EXPECT_TRUE(UnregisterClassW(L"RECORDING", nullptr));
    win32_stub::ClearMessageQueueForTesting();
  }
  // Passes the fixture as creation parameter, which RecordingProc stores as user data. The outer
  // size is 300 by 200, so a later move to another size counts as a resize.
  HWND Make(HWND parent = nullptr, DWORD style = 0) {
    return CreateWindowExW(0, L"RECORDING", L"t", style, 1, 2, 300, 200, parent, nullptr, nullptr, this);
  }
};

TEST_F(WindowingTest, CreationAndDestructionSendMessagesInOrder) {
  HWND parent = Make();
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(g_seen, (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  EXPECT_EQ(g_user_data_at_create, reinterpret_cast<LONG_PTR>(this));
  EXPECT_FALSE(IsWindowVisible(parent));
  HWND child = Make(parent, WS_CHILD);
  ASSERT_NE(child, nullptr);
  g_seen.clear();
  EXPECT_TRUE(DestroyWindow(parent));
  // Parent and child both get WM_DESTROY before either gets WM_NCDESTROY. The log keeps message
  // numbers only, so it does not tell which window came first.
  EXPECT_EQ(g_seen, (std::vector<UINT>{WM_DESTROY, WM_DESTROY, WM_NCDESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(DestroyWindow(parent));
  // A class with live windows cannot go; handles are not reused.
  HWND again = Make();
  EXPECT_NE(again, parent);
  EXPECT_FALSE(UnregisterClassW(L"RECORDING", nullptr));
  DestroyWindow(again);
}

TEST_F(WindowingTest, CreationFailures) {
  EXPECT_EQ(Make(nullptr, WS_CHILD), nullptr) << "a child needs a parent";
  EXPECT_EQ(CreateWindowExW(0, L"NO_SUCH_CLASS", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  WNDCLASSW wc{};
  // A lambda without captures converts to a plain function pointer, as lpfnWndProc needs.
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    return m == WM_NCCREATE ? FALSE : DefWindowProcW(h, m, w, l);
  };
  wc.lpszClassName = L"REFUSING";
  ASSERT_NE(RegisterClassW(&wc), 0);
  EXPECT_EQ(RegisterClassW(&wc), 0) << "registered twice";
  EXPECT_EQ(CreateWindowExW(0, L"REFUSING", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  // Success also shows that the refused window is not counted as live, since live windows block
  // unregistration.
  EXPECT_TRUE(UnregisterClassW(L"REFUSING", nullptr));
}

TEST_F(WindowingTest, GeometryShowAndFocus) {
  HWND top = Make();
  HWND child = Make();
  // SetParent returns the previous parent, null here, and does not add WS_CHILD. That is why
  // GetParent still gives null while GetAncestor follows the new link.
  EXPECT_EQ(SetParent(child, top), nullptr);
  EXPECT_EQ(GetParent(child), nullptr) << "not a WS_CHILD window";
  EXPECT_EQ(GetAncestor(child, GA_PARENT), top);
  EXPECT_EQ(GetAncestor(child, GA_ROOT), top);
  EXPECT_EQ(GetAncestor(top, GA_ROOT), top);
  g_seen.clear();
  EXPECT_TRUE(MoveWindow(top, 5, 6, 640, 480, TRUE));
  // Position and size both change, yet exactly one WM_SIZE is expected and no message for the
  // move.
  EXPECT_EQ(g_seen, (std::vector<UINT>{WM_SIZE}));
  RECT r{};
  GetClientRect(top, &r);
  EXPECT_EQ(r.right, 640);
  EXPECT_EQ(r.bottom, 480);
  g_seen.clear();
  // SWP_NOSIZE makes the two zeros for width and height ignored, so the width stays 640 and the
  // right edge becomes 7 + 640 = 647.
  SetWindowPos(top, nullptr, 7, 8, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_TRUE(g_seen.empty()) << "no size change, no WM_SIZE";
  GetWindowRect(top, &r);
  EXPECT_EQ(r.left, 7);
  EXPECT_EQ(r.right, 7 + 640);

  // ShowWindow returns whether the window was visible before, not whether the call worked: FALSE
  // the first time, TRUE the second.
  EXPECT_FALSE(ShowWindow(top, SW_SHOWNORMAL));
  EXPECT_TRUE(IsWindowVisible(top));
  EXPECT_TRUE(ShowWindow(top, SW_SHOWNORMAL));

  SetFocus(child);
  EXPECT_EQ(GetFocus(), child);
  // The focus is on the child, which goes down with its parent, so the focus must be cleared too.
  DestroyWindow(top);
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(WindowingTest, QueueDeliversPostsThenQuit) {
  HWND w = Make();
  PostQuitMessage(3);
  ASSERT_TRUE(PostMessageW(w, WM_USER, 1, 2));
  MSG msg{};
  // A posted message comes before the quit, whenever the quit was asked for.
  EXPECT_NE(GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
  g_seen.clear();
  DispatchMessageW(&msg);
  EXPECT_EQ(g_seen, (std::vector<UINT>{WM_USER}));
  // GetMessageW returns zero for WM_QUIT alone, with the exit code 3 in wParam. The failing peek
  // below shows that the quit is delivered once.
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

  // Messages to a window that died in between are dropped at dispatch.
  PostMessageW(w, WM_USER, 0, 0);
  DestroyWindow(w);
  // Destroying the window leaves its posted message in the queue; only the dispatch drops it. A
  // post made after the destruction is refused at once.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  g_seen.clear();
  EXPECT_EQ(DispatchMessageW(&msg), 0);
  EXPECT_TRUE(g_seen.empty());
  EXPECT_FALSE(PostMessageW(w, WM_USER, 0, 0));
}

TEST_F(WindowingTest, PostFromAnotherThreadWakesGetMessage) {
  std::thread poster([] { PostMessageW(nullptr, WM_APP, 9, 0); });
  MSG msg{};
  EXPECT_NE(GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 9u);
  // Destroying a joinable std::thread ends the process, so the checks above use EXPECT, which
  // cannot skip this join.
  poster.join();
}

TEST_F(WindowingTest, QueueIsBounded) {
  // Counts successful posts; the 20000 in the loop condition only stops the test if no limit is
  // enforced. With the limit of 10000, the next post returns FALSE.
  int accepted = 0;
  while (PostMessageW(nullptr, WM_APP, 0, 0) && accepted <= 20000) ++accepted;
  EXPECT_EQ(accepted, 10000);
}

TEST(Win32MonitorTest, NearestMonitorAndDpi) {
  win32_stub::ResetMonitorsForTesting();
  HMONITOR primary = MonitorFromPoint({10, 10}, MONITOR_DEFAULTTONEAREST);
  // The rectangle is left, top, right, bottom. So (2000, 10) lies inside, while (5000, 10) is 1160
  // pixels past the right edge and matches only under the nearest rule.
  HMONITOR right = win32_stub::AddMonitorForTesting({1920, 0, 3840, 1080}, 144);
  EXPECT_EQ(MonitorFromPoint({2000, 10}, MONITOR_DEFAULTTONULL), right);
  EXPECT_EQ(MonitorFromPoint({5000, 10}, MONITOR_DEFAULTTONEAREST), right);
  EXPECT_EQ(MonitorFromPoint({-50, -50}, MONITOR_DEFAULTTONEAREST), primary);
  EXPECT_EQ(MonitorFromPoint({5000, 10}, MONITOR_DEFAULTTONULL), nullptr);
  UINT x = 0, y = 0;
  EXPECT_EQ(GetDpiForMonitor(right, MDT_EFFECTIVE_DPI, &x, &y), S_OK);
  EXPECT_EQ(x, 144u);
  EXPECT_EQ(GetDpiForMonitor(primary, MDT_EFFECTIVE_DPI, &x, &y), S_OK);
  EXPECT_EQ(x, 96u);
  win32_stub::ResetMonitorsForTesting();
  // The reset removes the added monitor, so its old handle must be refused.
  EXPECT_NE(GetDpiForMonitor(right, MDT_EFFECTIVE_DPI, &x, &y), S_OK);
}

TEST(Win32RegistryTest, DwordValues) {
  win32_stub::ClearRegistryForTesting();
  const wchar_t* key = L"Software\\Test";
  // size goes both ways: the buffer's capacity on entry, the data's size on return. It therefore
  // has to be set again after the short-buffer case.
  DWORD value = 7, size = sizeof value;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key, L"V", RRF_RT_REG_DWORD, nullptr, &value, &size),
            ERROR_FILE_NOT_FOUND);
  win32_stub::SetRegistryDwordForTesting(HKEY_CURRENT_USER, key, L"V", 42);
  // Key and value names are matched without regard to case.
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"software\\TEST", L"v", RRF_RT_REG_DWORD, nullptr, &value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 42u);
  // Two bytes cannot hold a DWORD, so the call fails and reports the 4 bytes needed.
  size = 2;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key, L"V", RRF_RT_REG_DWORD, nullptr, &value, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  // Replaces the number by a string under the same name, which the DWORD type filter must then
  // reject.
  win32_stub::SetRegistryStringForTesting(HKEY_CURRENT_USER, key, L"V", L"1");
  size = sizeof value;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key, L"V", RRF_RT_REG_DWORD, nullptr, &value, &size),
            ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key, L"V", RRF_RT_REG_SZ, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  win32_stub::ClearRegistryForTesting();
}

TEST(Win32ComTest, NestedInitialisationAndModeChange) {
  // COM initialisation is counted per thread, so a fresh thread guarantees that the first call
  // returns S_OK.
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    // S_OK and S_FALSE each need a matching release, the refused mode change needs none: two calls
    // bring the count to zero.
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(win32_stub::ComInitCountForTesting(), 0);
  }).join();
}

// The strings are copied before LocalFree, which releases the array and its text together. A
// failed split becomes a marker entry, so it cannot be mistaken for an empty result.
std::vector<std::wstring> Split(const wchar_t* line) {
  int n = -1;
  LPWSTR* argv = CommandLineToArgvW(line, &n);
  if (argv == nullptr) return {L"<failed>"};
  std::vector<std::wstring> out(argv, argv + n);
  EXPECT_EQ(argv[n], nullptr);
  LocalFree(argv);
  return out;
}

TEST(Win32CommandLineTest, QuotingAndBackslashRules) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> want;
  };
  // Before a quote, two backslashes yield one, and an odd one makes the quote literal: three and a
  // quote give one backslash and a quote. Elsewhere backslashes stay as written. In the program
  // path they are literal even before a quote, hence the C:\dir row.
  const Case cases[] = {
      {LR"(p a "b c" "")", {L"p", L"a", L"b c", L""}},
      {LR"(p a\b c\\)", {L"p", LR"(a\b)", LR"(c\\)"}},
      {LR"(p a\\"b c")", {L"p", LR"(a\b c)"}},
      {LR"(p a\"b)", {L"p", LR"(a"b)"}},
      {LR"(p a\\\"b)", {L"p", LR"(a\"b)"}},
      {LR"(p "ab\"c" "\\" d)", {L"p", LR"(ab"c)", LR"(\)", L"d"}},
      {LR"(p a"b"" c d)", {L"p", LR"(ab")", L"c", L"d"}},  // "" in quotes also ends them
      {LR"("C:\Program Files\v.exe" x)", {LR"(C:\Program Files\v.exe)", L"x"}},
      {LR"(C:\dir\"v.exe x)", {LR"(C:\dir\"v.exe)", L"x"}},
      {L"p \t x\t ", {L"p", L"x"}},
      {L"p", {L"p"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.line), c.want) << std::wstring(c.line).size();
  EXPECT_EQ(Split(L"").size(), 1u) << "an empty line gives the program path";
  int n = 0;
  EXPECT_EQ(CommandLineToArgvW(L"p", nullptr), nullptr);
  EXPECT_EQ(CommandLineToArgvW(nullptr, &n), nullptr);
  win32_stub::FailNextCommandLineSplitForTesting();
  EXPECT_EQ(Split(L"p a"), std::vector<std::wstring>{L"<failed>"});
}

TEST(Win32CommandLineTest, QuotedLineSplitsBack) {
  const std::vector<std::wstring> args = {LR"(C:\a b\v.exe)", L"", L"plain", L"two words", LR"(q"uote)",
                                          LR"(trail\)", LR"(trail space\ )", LR"(\\"\\)", L"\t"};
  // Checks quoting against the split rules tested above: empty and blank arguments, inner quotes,
  // and backslashes before a quote or at the end must all survive the round trip.
  EXPECT_EQ(Split(win32_stub::QuoteCommandLine(args).c_str()), args);
  win32_stub::SetCommandLine(L"x y");
  EXPECT_EQ(std::wstring(GetCommandLineW()), L"x y");
}

}  // namespace
