// Provider sign-in, linking and reauthentication through the browser flow, against the
// identity emulator's provider page, with a scripted browser.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "nimbus/auth/auth.h"
#include "nimbus/auth/auth_error.h"
#include "nimbus/auth/credential.h"
#include "nimbus/auth/federated_oauth_provider.h"
#include "nimbus/auth/provider_credentials.h"
#include "nimbus/auth/provider_ids.h"
#include "nimbus/auth/flows/provider_flows.h"
#include "tests/nimbus/auth/auth_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/provider_page_walker.h"

namespace nimbus::auth::testing {
namespace {

using velmora::testing::ProviderPageWalker;

constexpr char kProvider[] = "orbit.com";

ProviderPageWalker::Walk NewAccount(const std::string& email, const std::string& name = "Ada") {
  ProviderPageWalker::Walk walk;
  walk.action = "new";
  walk.email = email;
  walk.display_name = name;
  walk.photo_url = "https://photos.example/ada.png";
  return walk;
}

ProviderPageWalker::Walk Action(const std::string& action, const std::string& email = "") {
  ProviderPageWalker::Walk walk;
  walk.action = action;
  walk.email = email;
  return walk;
}

class ProviderSignInTest : public AuthTest {
 protected:
  // Starts a provider sign-in whose browser is `walker`.
  Future<AuthResult> SignIn(ProviderPageWalker& walker, const std::string& provider = kProvider) {
    auth_->SetBrowserOpener(walker.Opener());
    FederatedOAuthProvider oauth(provider);
    oauth.SetScopes({"email", "profile"});
    oauth.SetCustomParameters({{"login_hint", "ada@example.test"}});
    return auth_->SignInWithProvider(&oauth);
  }

  // Completes a flow and returns its result (null after a failure, reported).
  const AuthResult* Finish(const Future<AuthResult>& future) {
    EXPECT_TRUE(Await(future));
    EXPECT_EQ(future.error(), 0) << future.error_message();
    return future.error() == 0 ? future.result() : nullptr;
  }
};

TEST_F(ProviderSignInTest, NewAccountThenTheSameAccountAgain) {
  StateCounter state;
  auth_->AddAuthStateListener(&state);
  ProviderPageWalker first(NewAccount("ada@example.test"));
  const AuthResult* created = Finish(SignIn(first));
  ASSERT_NE(created, nullptr);
  const ProviderPageWalker::Result walk = first.Await();
  ASSERT_EQ(walk.error, "");
  ASSERT_EQ(walk.opened.size(), 1u);
  EXPECT_EQ(walk.opened[0].rfind("http://" + emulator_.address() + "/", 0), 0u) << walk.opened[0];
  EXPECT_EQ(walk.loopback_status, 200);
  EXPECT_NE(walk.loopback_page.find(kProviderFlowSignedInText), std::string::npos);
  // Nothing of the redirect goes back into the page the browser keeps showing.
  EXPECT_EQ(walk.loopback_page.find("code"), std::string::npos);
  EXPECT_EQ(walk.loopback_page.find("127.0.0.1"), std::string::npos);

  const User user = created->user;
  EXPECT_EQ(user.email(), "ada@example.test");
  EXPECT_EQ(user.display_name(), "Ada");
  EXPECT_EQ(user.photo_url(), "https://photos.example/ada.png");
  EXPECT_EQ(auth_->CurrentUser().uid(), user.uid());
  EXPECT_TRUE(state.AwaitCalls(2));  // the registration's call and the sign-in's
  const AdditionalUserInfo& info = created->additional_user_info;
  EXPECT_EQ(info.provider_id, kProvider);
  EXPECT_TRUE(info.is_new_user);
  const auto email = info.profile.find(Variant("email"));
  ASSERT_NE(email, info.profile.end());
  EXPECT_EQ(email->second, Variant("ada@example.test"));
  bool linked = false;
  for (const UserInfoInterfaceImpl& entry : user.provider_data()) {
    linked = linked || entry.provider_id() == kProvider;
  }
  EXPECT_TRUE(linked);

  auth_->SignOut();
  ProviderPageWalker again(Action("account", "ada@example.test"));
  const AuthResult* existing = Finish(SignIn(again));
  ASSERT_NE(existing, nullptr);
  EXPECT_EQ(existing->user.uid(), user.uid());
  EXPECT_FALSE(existing->additional_user_info.is_new_user);
  EXPECT_EQ(auth_->SignInWithProviderLastResult().status(), kFutureStatusComplete);
  auth_->RemoveAuthStateListener(&state);
}

TEST_F(ProviderSignInTest, WrongRequestsToTheLoopbackAddressAreRefusedAndTheFlowGoesOn) {
  ProviderPageWalker::Walk walk = NewAccount("probe@example.test");
  walk.probe = true;
  ProviderPageWalker walker(walk);
  ASSERT_NE(Finish(SignIn(walker)), nullptr);
  const ProviderPageWalker::Result seen = walker.Await();
  ASSERT_EQ(seen.error, "");
  ASSERT_EQ(seen.probe_statuses.size(), 3u);
  EXPECT_EQ(seen.probe_statuses[0], 404);  // another path
  EXPECT_EQ(seen.probe_statuses[1], 405);  // another method on the right one
  EXPECT_EQ(seen.probe_statuses[2], 404);  // a token one digit longer
  EXPECT_EQ(seen.loopback_status, 200);
}

TEST_F(ProviderSignInTest, RefusalAtThePageCancelsAndChangesNobody) {
  ProviderPageWalker walker(Action("cancel"));
  const Future<AuthResult> future = SignIn(walker);
  ASSERT_TRUE(Await(future));
  EXPECT_EQ(future.error(), kAuthErrorCancelled);
  EXPECT_EQ(future.error_message(), std::string(kProviderFlowRefusedMessage));
  const ProviderPageWalker::Result seen = walker.Await();
  EXPECT_NE(seen.location.find("error=access_denied"), std::string::npos);
  EXPECT_NE(seen.loopback_page.find(kProviderFlowRefusedText), std::string::npos);
  EXPECT_FALSE(auth_->CurrentUser().is_valid());
  EXPECT_EQ(emulator_.RequestCount("verifyAssertion"), 0u);
}

// The browser opened but never comes back: the deadline, a sign-out, another sign-in or
// the Auth's end finishes the flow; each leaves no flow behind.
TEST_F(ProviderSignInTest, AFlowTheBrowserNeverEndsIsEndedForIt) {
  struct Case {
    const char* name;
    std::function<void()> end;
    const char* message;
  };
  const Case cases[] = {
      {"deadline", nullptr, kProviderFlowTimedOutMessage},
      {"sign-out", [this] { auth_->SignOut(); }, kProviderFlowCancelledMessage},
      {"a new sign-in", [this] { ASSERT_TRUE(Await(auth_->SignInAnonymously())); },
       kProviderFlowCancelledMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auth_->set_provider_sign_in_timeout(c.end == nullptr ? std::chrono::milliseconds(200)
                                                         : std::chrono::minutes(5));
    ProviderPageWalker walker(Action("none"));
    const Future<AuthResult> future = SignIn(walker);
    ASSERT_TRUE(walker.AwaitPage());
    if (c.end != nullptr) c.end();
    ASSERT_TRUE(Await(future));
    EXPECT_EQ(future.error(), kAuthErrorCancelled);
    EXPECT_EQ(future.error_message(), std::string(c.message));
    auth_->SignOut();
  }
  // None of them is still pending: a new flow starts and completes.
  auth_->set_provider_sign_in_timeout(std::chrono::minutes(5));
  ProviderPageWalker walker(NewAccount("after@example.test"));
  EXPECT_NE(Finish(SignIn(walker)), nullptr);
}

TEST_F(ProviderSignInTest, TeardownEndsAPendingFlow) {
  ProviderPageWalker walker(Action("none"));
  const Future<AuthResult> future = SignIn(walker);
  ASSERT_TRUE(walker.AwaitPage());
  auto error = std::make_shared<int>(-100);
  future.AddOnCompletion([error](const FutureBase& done) { *error = done.error(); });
  delete auth_;  // returns well before the five minutes the flow would wait
  auth_ = nullptr;
  EXPECT_EQ(*error, kAuthErrorCancelled);
}

TEST_F(ProviderSignInTest, OneFlowAtATimeAndLocalChecksFirst) {
  ProviderPageWalker walker(Action("none"));
  const Future<AuthResult> pending = SignIn(walker);
  ASSERT_TRUE(walker.AwaitPage());
  ProviderPageWalker second(NewAccount("second@example.test"));
  const Future<AuthResult> refused = SignIn(second);
  ASSERT_TRUE(Await(refused));
  EXPECT_EQ(refused.error(), kAuthErrorOperationNotAllowed);
  EXPECT_EQ(refused.error_message(), std::string(kProviderFlowBusyMessage));
  auth_->SignOut();
  ASSERT_TRUE(Await(pending));

  const std::size_t asked = emulator_.RequestCount("createAuthUri");
  ProviderPageWalker unused(NewAccount("x@example.test"));
  const Future<AuthResult> empty = SignIn(unused, "");
  ASSERT_TRUE(Await(empty));
  EXPECT_EQ(empty.error(), kAuthErrorInvalidProviderId);
  EXPECT_EQ(emulator_.RequestCount("createAuthUri"), asked);
  EXPECT_TRUE(unused.opened().empty());
}

// What the service answers to createAuthUri decides whether a browser opens at all.
TEST_F(ProviderSignInTest, CreateAuthUriAnswersThatOpenNoBrowser) {
  struct Case {
    const char* name;
    velmora::emulator::Fault fault;
    int error;
  };
  const std::string here = "http://" + emulator_.address();
  const Case cases[] = {
      {"a page on another host", StatusFault(200, R"({"authUri":"http://pages.example/x","sessionId":"s"})"),
       kAuthErrorFailure},
      {"a file", StatusFault(200, R"({"authUri":"file:///etc/passwd","sessionId":"s"})"), kAuthErrorFailure},
      {"no session", StatusFault(200, R"({"authUri":")" + here + R"(/p"})"), kAuthErrorFailure},
      {"no page", StatusFault(200, R"({"sessionId":"s"})"), kAuthErrorFailure},
      {"not offered", StatusFault(501, R"({"error":{"code":501,"message":"not implemented"}})"),
       kAuthErrorApiNotAvailable},
      {"not yet supported",
       StatusFault(400, R"({"error":{"code":400,"message":"OPERATION_NOT_ALLOWED : not yet supported"}})"),
       kAuthErrorApiNotAvailable},
      {"provider switched off",
       StatusFault(400, R"({"error":{"code":400,"message":"OPERATION_NOT_ALLOWED"}})"),
       kAuthErrorOperationNotAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(emulator_.InjectFault("createAuthUri", c.fault));
    ProviderPageWalker walker(NewAccount("x@example.test"));
    const Future<AuthResult> future = SignIn(walker);
    ASSERT_TRUE(Await(future));
    EXPECT_EQ(future.error(), c.error) << future.error_message();
    EXPECT_TRUE(walker.opened().empty());
  }
}

TEST_F(ProviderSignInTest, AnUnverifiedAccountWithTheAddressNeedsConfirmation) {
  CreateUser("cleo@example.test", "secret-pass-1");
  auth_->SignOut();
  ProviderPageWalker walker(NewAccount("cleo@example.test", "Cleo"));
  const Future<AuthResult> future = SignIn(walker);
  ASSERT_TRUE(Await(future));
  EXPECT_EQ(future.error(), kAuthErrorAccountExistsWithDifferentCredentials);
  EXPECT_FALSE(auth_->CurrentUser().is_valid());
}

TEST_F(ProviderSignInTest, LinkAddsTheProviderToTheEmailAccount) {
  const std::string uid = CreateUser("dora@example.test", "secret-pass-2");
  User user = auth_->CurrentUser();
  ProviderPageWalker walker(NewAccount("dora.provider@example.test", "Dora"));
  auth_->SetBrowserOpener(walker.Opener());
  FederatedOAuthProvider oauth(kProvider);
  const AuthResult* linked = Finish(user.LinkWithProvider(&oauth));
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->user.uid(), uid);
  EXPECT_EQ(auth_->CurrentUser().uid(), uid);
  int providers = 0;
  for (const UserInfoInterfaceImpl& entry : auth_->CurrentUser().provider_data()) {
    if (entry.provider_id() == kProvider || entry.provider_id() == kEmailPasswordProviderId) {
      ++providers;
    }
  }
  EXPECT_EQ(providers, 2);

  // Linked once: a second link fails before any browser opens.
  ProviderPageWalker unused(NewAccount("x@example.test"));
  auth_->SetBrowserOpener(unused.Opener());
  const Future<AuthResult> again = auth_->CurrentUser().LinkWithProvider(&oauth);
  ASSERT_TRUE(Await(again));
  EXPECT_EQ(again.error(), kAuthErrorProviderAlreadyLinked);
  EXPECT_TRUE(unused.opened().empty());

  // The provider account now signs in to the e-mail account.
  auth_->SignOut();
  ProviderPageWalker back(Action("account", "dora.provider@example.test"));
  const AuthResult* signed_in = Finish(SignIn(back));
  ASSERT_NE(signed_in, nullptr);
  EXPECT_EQ(signed_in->user.uid(), uid);
}

TEST_F(ProviderSignInTest, ReauthenticationNeedsTheSameUser) {
  ProviderPageWalker create(NewAccount("eve@example.test", "Eve"));
  const AuthResult* eve = Finish(SignIn(create));
  ASSERT_NE(eve, nullptr);
  const std::string uid = eve->user.uid();
  FederatedOAuthProvider oauth(kProvider);

  ProviderPageWalker same(Action("account", "eve@example.test"));
  auth_->SetBrowserOpener(same.Opener());
  const AuthResult* again = Finish(auth_->CurrentUser().ReauthenticateWithProvider(&oauth));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->user.uid(), uid);

  ProviderPageWalker other(NewAccount("mallory@example.test", "Mallory"));
  auth_->SetBrowserOpener(other.Opener());
  const Future<AuthResult> mismatch = auth_->CurrentUser().ReauthenticateWithProvider(&oauth);
  ASSERT_TRUE(Await(mismatch));
  EXPECT_EQ(mismatch.error(), kAuthErrorUserMismatch);
  EXPECT_EQ(auth_->CurrentUser().uid(), uid);
}

TEST_F(ProviderSignInTest, NoSecretOfTheFlowInTheLog) {
  nimbus::testing::LogCapture log;
  ProviderPageWalker walker(NewAccount("fay@example.test"));
  ASSERT_NE(Finish(SignIn(walker)), nullptr);
  const ProviderPageWalker::Result seen = walker.Await();
  const std::string location = seen.location;
  const std::string code = location.substr(location.find("code=") + 5);
  const std::string token_path = location.substr(0, location.find('?'));
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find(token_path.substr(token_path.rfind('/') + 1)), std::string::npos) << line;
    EXPECT_EQ(line.find(code.substr(0, code.find('&'))), std::string::npos) << line;
  }
}

TEST(SignInPageAddressTest, OnlyHttpsOrTheEmulatorItself) {
  struct Case {
    const char* url;
    const char* emulator;
    bool openable;
  };
  const Case cases[] = {
      {"https://accounts.example/auth?x=1", "", true},
      {"https://accounts.example", "", true},
      {"http://accounts.example/auth", "", false},
      {"http://127.0.0.1:9099/emulator/auth/provider?sessionId=s", "127.0.0.1:9099", true},
      {"http://LOCALHOST:9099/p", "localhost:9099", true},
      {"http://127.0.0.1:9098/p", "127.0.0.1:9099", false},
      {"http://127.0.0.1:9099@pages.example/p", "127.0.0.1:9099", false},
      {"https://user@accounts.example/", "", false},
      {"https:///path-only", "", false},
      {"file:///etc/passwd", "127.0.0.1:9099", false},
      {"javascript:alert(1)", "", false},
      {"https://accounts.example/a b", "", false},
      {"https://accounts.example/\"x", "", false},
      {"https://accounts.example/\xc3\xa9", "", false},
      {"HTTPS://accounts.example/", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOpenableSignInPage(c.url, c.emulator), c.openable) << c.url;
  }
}

}  // namespace
}  // namespace nimbus::auth::testing
