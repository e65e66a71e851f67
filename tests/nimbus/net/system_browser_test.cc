// Opening the system browser through the shell stand-in: the call made, its result, and the
// COM apartment around it.
#include "nimbus/net/system_browser.h"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace nimbus::net::testing {
namespace {

class SystemBrowserTest : public ::testing::Test {
 protected:
  SystemBrowserTest() { win32_stub::ClearShellExecuteCallsForTesting(); }
  ~SystemBrowserTest() override {
    win32_stub::SetShellExecuteHandlerForTesting(nullptr);
    win32_stub::ClearShellExecuteCallsForTesting();
  }
};

TEST_F(SystemBrowserTest, OpensTheAddressAsUtf16AndReportsTheShellsResult) {
  struct Case {
    const char* name;
    INT_PTR shell_result;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"opened", 42, true},
      {"the lowest success", 33, true},
      {"no association", 31, false},
      {"access denied", 5, false},
      {"out of resources", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win32_stub::ClearShellExecuteCallsForTesting();
    win32_stub::SetShellExecuteHandlerForTesting(
        [&](const std::wstring&, const std::wstring&) { return c.shell_result; });
    EXPECT_EQ(OpenInSystemBrowser("http://127.0.0.1:9/p?q=\xC3\xA9&s=\xF0\x9F\x98\x80"), c.opened);
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"open", L"http://127.0.0.1:9/p?q=\u00E9&s=\xD83D\xDE00"}};
    EXPECT_EQ(win32_stub::ShellExecuteCalls(), expected);
  }
}

TEST_F(SystemBrowserTest, TextThatIsNotUtf8OpensNothing) {
  for (const std::string& url : {std::string(), std::string("https://h/\xFF")}) {
    EXPECT_FALSE(OpenInSystemBrowser(url));
  }
  EXPECT_TRUE(win32_stub::ShellExecuteCalls().empty());
}

// The shell runs inside an apartment; ours is gone afterwards, a caller's own is kept.
TEST_F(SystemBrowserTest, ComIsInitialisedAroundTheCallOnly) {
  HRESULT inside = E_FAIL;
  win32_stub::SetShellExecuteHandlerForTesting([&](const std::wstring&, const std::wstring&) -> INT_PTR {
    inside = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (inside == S_OK || inside == S_FALSE) ::CoUninitialize();
    return 42;
  });
  ASSERT_TRUE(OpenInSystemBrowser("https://h/"));
  EXPECT_EQ(inside, S_FALSE);  // already initialised by the opener
  EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);  // nothing left behind

  // A thread in the other apartment kind keeps it, and the call still goes out.
  ASSERT_TRUE(OpenInSystemBrowser("https://h/"));
  EXPECT_EQ(inside, RPC_E_CHANGED_MODE);
  EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  ::CoUninitialize();
  ::CoUninitialize();
}

}  // namespace
}  // namespace nimbus::net::testing
