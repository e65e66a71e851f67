// Provider sign-in end to end with a real browser: the auth bridge driven as the UI side
// drives it, the identity emulator in this process, and headless Chromium as the system
// browser, handed each page the app opens through the Win32 stand-in's ShellExecuteW.
#include <windows.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bridges/auth/credential_messages.h"
#include "bridges/auth/request_messages.h"
#include "bridges/auth/user_messages.h"
#include "tests/bridges/auth/auth_bridge_fixture.h"
#include "tests/browser/headless_browser.h"
#include <shellapi.h>

namespace nimbus_auth_windows::testing {
namespace {

using velmora::testing::HeadlessBrowser;

constexpr char kProvider[] = "orbit.com";
constexpr char kSignedInPage[] = "Signed in. You can close this window and return to Velmora.\n";
constexpr auto kBrowserBound = std::chrono::seconds(90);

std::string Utf8(const std::wstring& wide) {
  std::string out;
  for (const wchar_t c : wide) {
    if (c > 0x7F) return {};  // a page address from this flow is ASCII
    out.push_back(static_cast<char>(c));
  }
  return out;
}

class ProviderSignInBrowserTest : public AuthBridgeTest {
 protected:
  void SetUp() override {
    for (const char* tool : {VELMORA_NODE, VELMORA_CHROMIUM}) {
      ASSERT_EQ(access(tool, X_OK), 0) << tool << " is missing: scripts/setup.sh installs it";
    }
    ASSERT_EQ(access(VELMORA_BROWSER_MODULES "/.complete", F_OK), 0)
        << "the browser's npm packages are not in " VELMORA_BROWSER_MODULES ": scripts/setup.sh installs them";
    AuthBridgeTest::SetUp();
  }
  void TearDown() override {
    win32_stub::SetShellExecuteHandlerForTesting(nullptr);
    browser_.reset();
    AuthBridgeTest::TearDown();
  }

  // From now on the pages the app opens go to a headless browser that makes `choice` there.
  void BrowserWill(std::vector<std::string> choice) {
    win32_stub::SetShellExecuteHandlerForTesting(nullptr);
    browser_ = std::make_unique<HeadlessBrowser>(std::move(choice));
    win32_stub::SetShellExecuteHandlerForTesting(
        [browser = browser_.get()](const std::wstring& verb, const std::wstring& file) -> INT_PTR {
          if (verb != L"open") return 2;  // SE_ERR_FILENOTFOUND: nothing else is expected
          const std::string url = Utf8(file);
          return !url.empty() && browser->Open(url) ? 42 : 5;
        });
  }

  // The harness's end; its page text, the one address opened, and a clean exit checked.
  std::string BrowserPage() {
    const HeadlessBrowser::Run run = browser_->Await(kBrowserBound);
    EXPECT_TRUE(run.ended) << run.error;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::vector<std::string> opened = browser_->opened();
    EXPECT_EQ(opened.size(), 1u);
    if (!opened.empty()) {
      const std::string page = "http://" + emulator_.host() + ":" + std::to_string(emulator_.port()) +
                               "/emulator/auth/provider?sessionId=";
      EXPECT_EQ(opened[0].rfind(page, 0), 0u) << opened[0];
    }
    return run.output;
  }

  EncodableValue SignInWithProvider() {
    BridgeSignInProvider provider(kProvider);
    provider.set_scopes(EncodableList{Text("profile"), Text("email")});
    provider.set_custom_parameters(EncodableMap{{Text("prompt"), Text("select_account")}});
    return Call(kHost + "signInWithProvider", List({App("main"), Custom(provider)}));
  }

  // The current user as the UI side sees it now.
  BridgeUserDetails CurrentUser() { return Record<BridgeUserDetails>(Call(kUser + "reload", List({App("main")}))); }

  static const EncodableMap* ProviderEntry(const BridgeUserDetails& user, const std::string& provider_id) {
    for (const EncodableValue& entry : user.provider_data()) {
      const auto& map = entry.Get<EncodableMap>();
      const auto it = map.find(Text("providerId"));
      if (it != map.end() && it->second == Text(provider_id)) return &map;
    }
    return nullptr;
  }

  std::unique_ptr<HeadlessBrowser> browser_;
};

// A new provider account, made on the page as a person would, signs in; signed out, the same
// account is listed on the page next time and signs in to the same user.
TEST_F(ProviderSignInBrowserTest, ANewAccountThenTheSameAccountAgain) {
  BrowserWill({"new", "ada@example.com", "Ada Lovelace", "http://127.0.0.1:1/ada.png"});
  const auto first = Record<BridgeUserCredential>(SignInWithProvider());
  EXPECT_EQ(BrowserPage(), kSignedInPage);

  ASSERT_TRUE(first.user());
  const BridgeUserInfo& info = first.user()->user_info();
  EXPECT_FALSE(info.uid().empty());
  EXPECT_EQ(info.email(), "ada@example.com");
  EXPECT_EQ(info.display_name(), "Ada Lovelace");
  EXPECT_EQ(info.photo_url(), "http://127.0.0.1:1/ada.png");
  EXPECT_FALSE(info.is_anonymous());
  const EncodableMap* linked = ProviderEntry(*first.user(), kProvider);
  ASSERT_NE(linked, nullptr) << "the provider is among the user's providers";
  EXPECT_EQ(linked->at(Text("email")), Text("ada@example.com"));
  EXPECT_EQ(linked->at(Text("displayName")), Text("Ada Lovelace"));
  ASSERT_TRUE(first.additional_user_info());
  EXPECT_TRUE(first.additional_user_info()->is_new_user());
  EXPECT_EQ(first.additional_user_info()->provider_id(), kProvider);
  ASSERT_TRUE(first.additional_user_info()->profile());
  EXPECT_EQ(first.additional_user_info()->profile()->at(Text("email")), Text("ada@example.com"));

  const BridgeUserDetails current = CurrentUser();
  EXPECT_EQ(current.user_info().uid(), info.uid());
  EXPECT_NE(ProviderEntry(current, kProvider), nullptr);

  EXPECT_EQ(Call(kHost + "signOut", List({App("main")})), List({EncodableValue()}));
  BrowserWill({"account", "ada@example.com"});
  const auto again = Record<BridgeUserCredential>(SignInWithProvider());
  EXPECT_EQ(BrowserPage(), kSignedInPage);
  ASSERT_TRUE(again.user());
  EXPECT_EQ(again.user()->user_info().uid(), info.uid());
  ASSERT_TRUE(again.additional_user_info());
  EXPECT_FALSE(again.additional_user_info()->is_new_user());
  EXPECT_EQ(again.additional_user_info()->provider_id(), kProvider);
  EXPECT_EQ(CurrentUser().user_info().uid(), info.uid());
}

// "Cancel" on the page: the browser lands on the app's refusal page, the call fails with the
// cancelled code, and nobody is signed in.
TEST_F(ProviderSignInBrowserTest, CancelAtThePage) {
  BrowserWill({"cancel"});
  const EncodableValue reply = SignInWithProvider();
  EXPECT_EQ(ErrorCode(reply), "cancelled");
  const std::string page = BrowserPage();
  EXPECT_NE(page.find("You can close this window and return to Velmora."), std::string::npos) << page;
  EXPECT_EQ(page.find("Signed in."), std::string::npos) << page;
  EXPECT_FALSE(AuthOf("main")->CurrentUser().is_valid()) << "nobody is signed in";
}

}  // namespace
}  // namespace nimbus_auth_windows::testing
