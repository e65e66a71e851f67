// Sign-in flows end to end against the in-process identity emulator.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "nimbus/auth/auth.h"
#include "nimbus/auth/auth_error.h"
#include "nimbus/auth/federated_oauth_provider.h"
#include "nimbus/auth/provider_credentials.h"
#include "nimbus/auth/provider_ids.h"
#include "tests/nimbus/auth/auth_test_support.h"
#include "tools/identity_emulator/token_codec.h"

namespace nimbus::auth::testing {
namespace {

using velmora::emulator::Fault;
using velmora::emulator::MakeUnsignedJwt;

// Builds a fault from the three fields the tests vary. Anything else keeps its default and is set
// on the returned copy, as the tests do with the delay member.
Fault MakeFault(Fault::Kind kind, int status = 503, std::string body = "") {
  Fault fault;
  fault.kind = kind;
  fault.status = status;
  fault.body = std::move(body);
  return fault;
}

constexpr char kEmail[] = "ada@example.test";
constexpr char kPassword[] = "correct-horse-1";

// Adds a request total over the emulator's endpoints to the shared fixture, so that a test can
// show that a call never left the client.
class SignInTest : public AuthTest {
 protected:
  // Sums the counters of eight endpoints. The total means something only as a difference: take it
  // before a call and compare it after. A request to an endpoint that is not in this list would go
  // unnoticed, so a newly used endpoint has to be added here.
  std::size_t TotalRequests() {
    std::size_t total = 0;
    for (const char* endpoint :
         {"verifyPassword", "signupNewUser", "verifyCustomToken", "verifyAssertion",
          "getAccountInfo", "createAuthUri", "getOobConfirmationCode", "token"}) {
      total += emulator_.RequestCount(endpoint);
    }
    return total;
  }
};

// Follows both listener counts through one account's life. State calls go 1 (registration), 2
// (creation), 3 (sign-out), 4 (sign-in) and stay there; token calls go the same way and then reach
// 5, because the last step changes the token but not the user.
TEST_F(SignInTest, EmailAccountCreateSignOutSignInAndCredential) {
  StateCounter state;
  TokenCounter token;
  auth_->AddAuthStateListener(&state);
  auth_->AddIdTokenListener(&token);
  // Registration itself brings one call although nobody is signed in, so the counts below start
  // from 1 and not from 0.
  ASSERT_EQ(state.calls(), 1);

  // Creating the account also signs it in, which is why both counts move and CurrentUser is valid
  // without a separate sign-in.
  const std::string uid = CreateUser(kEmail, kPassword);
  ASSERT_FALSE(uid.empty());
  EXPECT_EQ(state.calls(), 2);
  EXPECT_EQ(token.calls(), 2);
  User user = auth_->CurrentUser();
  ASSERT_TRUE(user.is_valid());
  EXPECT_EQ(user.email(), kEmail);
  EXPECT_EQ(user.provider_id(), "Nimbus");
  EXPECT_FALSE(user.is_anonymous());
  EXPECT_GT(user.metadata().creation_timestamp, 0);
  {
    // The provider entries are shared with the jobs, so they are read under user_mutex. The block
    // ends the lock before the test calls into auth_ again.
    PlainLock lock(data()->user_mutex);
    ASSERT_EQ(data()->provider_entries.size(), 1u);
    EXPECT_EQ(data()->provider_entries[0]->provider_id(), kEmailPasswordProviderId);
  }

  auth_->SignOut();
  EXPECT_FALSE(auth_->CurrentUser().is_valid());
  EXPECT_EQ(state.calls(), 3);
  EXPECT_EQ(token.calls(), 3);
  auth_->SignOut();  // nobody signed in: nobody told
  EXPECT_EQ(state.calls(), 3);

  Future<AuthResult> signed_in = auth_->SignInWithEmailAndPassword(kEmail, kPassword);
  // Error and result are read only after the wait; a pending future has neither yet.
  ASSERT_TRUE(Await(signed_in));
  ASSERT_EQ(signed_in.error(), 0) << signed_in.error_message();
  EXPECT_EQ(signed_in.result()->user.uid(), uid);
  EXPECT_EQ(auth_->SignInWithEmailAndPasswordLastResult().status(), kFutureStatusComplete);
  EXPECT_EQ(state.calls(), 4);

  // Same user again with a new token: only the token listeners hear of it.
  ASSERT_TRUE(emulator_.ExpireIdTokens(uid));
  // The expiry above makes the emulator hand out a different token. With an unchanged token there
  // would be nothing to announce, and the token count would stay at 4.
  Future<User> again = auth_->SignInWithCredential(GetEmailCredential(kEmail, kPassword));
  ASSERT_TRUE(Await(again));
  ASSERT_EQ(again.error(), 0) << again.error_message();
  EXPECT_EQ(again.result()->uid(), uid);
  EXPECT_EQ(state.calls(), 4);
  EXPECT_EQ(token.calls(), 5);
}

// One row of the error table. The call returns a FutureBase, so operations with different result
// types (AuthResult, User, FetchProvidersResult, void) fit in the same table.
struct ErrorCase {
  const char* name;
  std::function<FutureBase(Auth*)> call;
  int code;
  bool network;  // whether the case reaches the server
};

// Runs each failing call with a user signed in and checks after each one that this user is still
// current, so a failure may neither sign out nor replace anybody.
TEST_F(SignInTest, ErrorCodesLeaveTheUserUnchanged) {
  const std::string uid = CreateUser(kEmail, kPassword);
  const std::string disabled_uid = CreateUser("off@example.test", kPassword);
  ASSERT_TRUE(emulator_.DisableAccount(disabled_uid));
  // Creating the second account made it the current user. Signing in again as the first one gives
  // the uid that every row below is compared with.
  ASSERT_TRUE(Await(auth_->SignInWithEmailAndPassword(kEmail, kPassword)));

  // Rows marked true get their error from the server's answer. Rows marked false are refused on
  // the client from the arguments alone, so they must be complete on return and add no request.
  const std::vector<ErrorCase> cases = {
      {"wrong password",
       [](Auth* a) { return a->SignInWithEmailAndPassword(kEmail, "wrong-pass-1"); },
       kAuthErrorWrongPassword, true},
      {"unknown e-mail",
       [](Auth* a) { return a->SignInWithEmailAndPassword("nobody@example.test", kPassword); },
       kAuthErrorUserNotFound, true},
      {"weak password",
       [](Auth* a) { return a->CreateUserWithEmailAndPassword("new@example.test", "123"); },
       kAuthErrorWeakPassword, true},
      {"existing e-mail",
       [](Auth* a) { return a->CreateUserWithEmailAndPassword(kEmail, kPassword); },
       kAuthErrorEmailAlreadyInUse, true},
      {"disabled user",
       [](Auth* a) { return a->SignInWithEmailAndPassword("off@example.test", kPassword); },
       kAuthErrorUserDisabled, true},
      {"bad custom token", [](Auth* a) { return a->SignInWithCustomToken("not-a-jwt"); },
       kAuthErrorInvalidCustomToken, true},
      {"empty password", [](Auth* a) { return a->SignInWithEmailAndPassword(kEmail, ""); },
       kAuthErrorMissingPassword, false},
      {"null e-mail", [](Auth* a) { return a->CreateUserWithEmailAndPassword(nullptr, "x"); },
       kAuthErrorMissingEmail, false},
      {"empty custom token", [](Auth* a) { return a->SignInWithCustomToken(""); },
       kAuthErrorInvalidCustomToken, false},
      {"empty e-mail credential",
       [](Auth* a) { return a->SignInWithCredential(GetEmailCredential("", "pw")); },
       kAuthErrorMissingEmail, false},
      {"phone credential",
       [](Auth* a) {
         // An OAuth credential that carries the phone provider id is enough to reach the phone
         // refusal; the token values play no part in the expected outcome.
         return a->SignInAndRetrieveDataWithCredential(
             GetOAuthCredential(kPhoneProviderId, "t", "n", nullptr));
       },
       kAuthErrorApiNotAvailable, false},
      {"no reset e-mail", [](Auth* a) { return a->SendPasswordResetEmail(""); },
       kAuthErrorMissingEmail, false},
      {"no provider e-mail", [](Auth* a) { return a->FetchProvidersForEmail(nullptr); },
       kAuthErrorMissingEmail, false},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the call, because a request sent by the call itself would otherwise already be
    // part of the baseline.
    const std::size_t before = TotalRequests();
    FutureBase future = c.call(auth_);
    // This has to come before Await. Waiting first would also let a future pass that was still
    // pending when the call returned.
    if (!c.network) {
      EXPECT_EQ(future.status(), kFutureStatusComplete);
    }
    ASSERT_TRUE(Await(future));
    EXPECT_EQ(future.error(), c.code) << future.error_message();
    // The phone refusal has a text of its own; the other rows use the standard message that
    // belongs to their code.
    if (c.code == kAuthErrorApiNotAvailable) {
      EXPECT_EQ(future.error_message(), "Phone Auth is not supported on desktop");
    } else {
      EXPECT_EQ(future.error_message(), AuthErrorMessage(c.code));
    }
    if (!c.network) {
      EXPECT_EQ(TotalRequests(), before);
    }
    EXPECT_EQ(auth_->CurrentUser().uid(), uid);
  }

  // Text that is not UTF-8 cannot be rendered as JSON: the operation fails unsent.
  const std::size_t before_bad_text = TotalRequests();
  // The hex escape ends at '@', which is no hex digit, so the address starts with the single byte
  // 0xFF, a value that never occurs in UTF-8. The address is not empty, so the missing e-mail
  // check does not catch it first.
  Future<AuthResult> bad_text = auth_->SignInWithEmailAndPassword("\xff@example.test", kPassword);
  ASSERT_TRUE(Await(bad_text));
  EXPECT_EQ(bad_text.error(), kAuthErrorFailure);
  EXPECT_EQ(TotalRequests(), before_bad_text);
  EXPECT_EQ(auth_->CurrentUser().uid(), uid);

  // A provider without an id is refused before any request.
  FederatedOAuthProvider provider("");
  Future<AuthResult> unnamed = auth_->SignInWithProvider(&provider);
  ASSERT_TRUE(Await(unnamed));
  EXPECT_EQ(unnamed.error(), kAuthErrorInvalidProviderId);
  // The earlier baseline still holds, since the bad-text call before this one sent nothing either.
  EXPECT_EQ(TotalRequests(), before_bad_text);
}

// The listeners are added after the account is created, so their counts start at 1 with the
// password user already signed in.
TEST_F(SignInTest, AnonymousSignInIsReusedAndReplacesOtherUsers) {
  CreateUser(kEmail, kPassword);
  StateCounter state;
  TokenCounter token;
  auth_->AddAuthStateListener(&state);
  auth_->AddIdTokenListener(&token);

  Future<AuthResult> first = auth_->SignInAnonymously();
  ASSERT_TRUE(Await(first));
  ASSERT_EQ(first.error(), 0) << first.error_message();
  const std::string anonymous_uid = first.result()->user.uid();
  EXPECT_TRUE(auth_->CurrentUser().is_anonymous());
  // Replacing the password user by the anonymous one is a single change: 1 + 1 = 2. An
  // intermediate signed-out notification would make it 3.
  EXPECT_EQ(state.calls(), 2);
  EXPECT_EQ(token.calls(), 2);

  // Read after the first anonymous sign-in, so an equal count later means that the second one sent
  // no sign-up request.
  const std::size_t requests = emulator_.RequestCount("signupNewUser");
  Future<AuthResult> second = auth_->SignInAnonymously();
  EXPECT_EQ(second.status(), kFutureStatusComplete);  // no job
  EXPECT_EQ(second.result()->user.uid(), anonymous_uid);
  EXPECT_EQ(emulator_.RequestCount("signupNewUser"), requests);
  EXPECT_EQ(state.calls(), 2);
  EXPECT_EQ(token.calls(), 2);
}

TEST_F(SignInTest, CustomTokenAndFailedAccountLookup) {
  // The uid claim in the unsigned token becomes the id of the signed-in user, which lets the test
  // choose its ids.
  const std::string token = MakeUnsignedJwt({{"uid", "custom-user-1"}});
  Future<AuthResult> signed_in = auth_->SignInWithCustomToken(token.c_str());
  ASSERT_TRUE(Await(signed_in));
  ASSERT_EQ(signed_in.error(), 0) << signed_in.error_message();
  EXPECT_EQ(auth_->CurrentUser().uid(), "custom-user-1");
  EXPECT_FALSE(auth_->CurrentUser().is_anonymous());

  // The fault hits the account lookup and not the token exchange. The second sign-in therefore
  // gets its token and fails one step later, and custom-user-1 must still be current: a new user
  // may not be installed before the lookup has succeeded.
  ASSERT_TRUE(emulator_.InjectFault(
      "getAccountInfo", MakeFault(Fault::Kind::kStatus, 400,
                              R"({"error":{"code":400,"message":"USER_NOT_FOUND"}})")));
  const std::string other = MakeUnsignedJwt({{"uid", "custom-user-2"}});
  Future<AuthResult> failed = auth_->SignInWithCustomToken(other.c_str());
  ASSERT_TRUE(Await(failed));
  EXPECT_EQ(failed.error(), kAuthErrorUserNotFound);
  EXPECT_EQ(auth_->CurrentUser().uid(), "custom-user-1");
}

TEST_F(SignInTest, FederatedCredentialsProfileAndNeedConfirmation) {
  // The claims in this token come back as user data: login is expected both as the user name and
  // as a profile entry.
  const std::string github_token =
      MakeUnsignedJwt({{"sub", "gh-42"}, {"login", "octo"}, {"name", "Octo Cat"}});
  Future<AuthResult> github =
      auth_->SignInAndRetrieveDataWithCredential(GetGitHubCredential(github_token.c_str()));
  ASSERT_TRUE(Await(github));
  ASSERT_EQ(github.error(), 0) << github.error_message();
  // This refers into the result that the github future holds, so that future has to stay alive
  // while info is used.
  const AdditionalUserInfo& info = github.result()->additional_user_info;
  EXPECT_EQ(info.provider_id, kGitHubProviderId);
  EXPECT_EQ(info.user_name, "octo");
  EXPECT_EQ(info.profile.count(Variant("login")), 1u);
  EXPECT_FALSE(github.result()->user.is_anonymous());

  // A provider whose e-mail belongs to an existing password account.
  CreateUser(kEmail, kPassword);
  // The sub claim is new, but the e-mail is that of the password account just created. That clash
  // is what has to be reported instead of a sign-in.
  const std::string oidc_token = MakeUnsignedJwt({{"sub", "oidc-7"}, {"email", kEmail}});
  Future<User> conflict = auth_->SignInWithCredential(
      GetOAuthCredential("oidc.example", oidc_token.c_str(), "", nullptr));
  ASSERT_TRUE(Await(conflict));
  EXPECT_EQ(conflict.error(), kAuthErrorAccountExistsWithDifferentCredentials);
  // CreateUser made the password account current in place of the GitHub user, so this is the user
  // the refused sign-in must leave alone.
  EXPECT_EQ(auth_->CurrentUser().email(), kEmail);
}

TEST_F(SignInTest, ProvidersAndPasswordResetMail) {
  CreateUser(kEmail, kPassword);
  Future<FetchProvidersResult> providers = auth_->FetchProvidersForEmail(kEmail);
  ASSERT_TRUE(Await(providers));
  ASSERT_EQ(providers.error(), 0) << providers.error_message();
  // Comparing the whole list also fails on an extra or repeated provider.
  EXPECT_EQ(providers.result()->providers, std::vector<std::string>{kEmailPasswordProviderId});

  // Set before the mail is requested, since the emulator records the locale that came with the
  // request.
  auth_->SetLanguageCode("fr");
  Future<void> reset = auth_->SendPasswordResetEmail(kEmail);
  ASSERT_TRUE(Await(reset));
  ASSERT_EQ(reset.error(), 0) << reset.error_message();
  const auto codes = emulator_.OobCodes();
  // Stops the test unless there is exactly one code, so that codes[0] below exists and can only
  // belong to this reset.
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0].request_type, "PASSWORD_RESET");
  EXPECT_EQ(codes[0].locale, "fr");
}

TEST_F(SignInTest, RacingSignInsCompleteInOrderAndTheLaterWins) {
  const std::string first_uid = CreateUser("first@example.test", kPassword);
  const std::string second_uid = CreateUser("second@example.test", kPassword);
  std::vector<std::string> order;
  std::mutex order_mutex;
  // Both sign-ins start without a wait in between. The account created last is already current
  // here, so the final uid alone would not show that the first sign-in ran; the recorded order
  // does.
  Future<AuthResult> a = auth_->SignInWithEmailAndPassword("first@example.test", kPassword);
  Future<AuthResult> b = auth_->SignInWithEmailAndPassword("second@example.test", kPassword);
  for (auto* f : {&a, &b}) {
    // The callback gets an untyped future and turns it back into a typed one to reach the uid. It
    // writes to order and order_mutex by reference, so both must outlive the two sign-ins.
    f->AddOnCompletion([&](const FutureBase& done) {
      std::lock_guard<std::mutex> lock(order_mutex);
      order.push_back(Future<AuthResult>(done).result()->user.uid());
    });
  }
  ASSERT_TRUE(Await(a));
  ASSERT_TRUE(Await(b));
  // The first slot future was replaced by the second, but both completed.
  EXPECT_EQ(a.error(), 0);
  EXPECT_EQ(b.error(), 0);
  std::lock_guard<std::mutex> lock(order_mutex);
  // Each callback runs right after its job made its user current.
  EXPECT_EQ(order, (std::vector<std::string>{first_uid, second_uid}));
  EXPECT_EQ(auth_->CurrentUser().uid(), second_uid);
}

// Each injected fault ends in a code, within the request time-out, and leaves no user.
TEST_F(SignInTest, InjectedFaultsGiveCodesNeverHangs) {
  CreateUser(kEmail, kPassword);
  // Creation signed the account in. Without this sign-out the check after each fault, that nobody
  // is signed in, could not hold.
  auth_->SignOut();
  // Keeps the delay case short: the injected delay of 10 s is twenty times this limit, so the
  // sign-in ends by time-out and not with the late answer.
  data()->platform->set_request_timeout_ms(500);
  struct FaultCase {
    const char* name;
    Fault fault;
    std::vector<int> codes;  // acceptable outcomes
  };
  Fault delay = MakeFault(Fault::Kind::kDelay);
  delay.delay = std::chrono::seconds(10);
  Fault oversized = MakeFault(Fault::Kind::kOversizedBody);
  // The two expiresIn rows answer with status 200, so the transfer succeeds and only the content
  // can be refused. 99999999999 is a well-formed number, unlike "soon", but is larger than 32 bits
  // can hold (4294967295).
  const std::vector<FaultCase> cases = {
      {"5xx", MakeFault(Fault::Kind::kStatus, 503, ""), {kAuthErrorFailure}},
      {"mapped", MakeFault(Fault::Kind::kStatus, 400, R"({"error":{"message":"EMAIL_NOT_FOUND"}})"),
       {kAuthErrorUserNotFound}},
      {"dropped connection", MakeFault(Fault::Kind::kDropConnection), {kAuthErrorFailure}},
      {"delay past the time-out", delay, {kAuthErrorFailure}},
      // A truncated body reads as empty: no token, so the account lookup is refused.
      {"malformed body", MakeFault(Fault::Kind::kMalformedJson),
       {kAuthErrorFailure, kAuthErrorInvalidUserToken}},
      {"oversized body", oversized, {kAuthErrorFailure}},
      {"bad expiresIn",
       MakeFault(Fault::Kind::kStatus, 200,
             R"({"localId":"u1","idToken":"a.b.c","refreshToken":"r","expiresIn":"soon"})"),
       {kAuthErrorFailure}},
      {"expiresIn out of range",
       MakeFault(Fault::Kind::kStatus, 200,
             R"({"localId":"u1","idToken":"a.b.c","refreshToken":"r","expiresIn":"99999999999"})"),
       {kAuthErrorFailure}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Armed just before the sign-in, on the endpoint that password sign-in uses. The password is
    // right, so the fault is the only cause of failure.
    ASSERT_TRUE(emulator_.InjectFault("verifyPassword", c.fault));
    Future<AuthResult> future = auth_->SignInWithEmailAndPassword(kEmail, kPassword);
    ASSERT_TRUE(Await(future));
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), future.error()), c.codes.end())
        << future.error() << " " << future.error_message();
    EXPECT_FALSE(auth_->CurrentUser().is_valid());
  }
  // With no fault left, the same call has to succeed. This shows that the failures did not leave
  // the Auth stuck, with the 500 ms limit still in force.
  emulator_.ClearFaults();
  Future<AuthResult> healthy = auth_->SignInWithEmailAndPassword(kEmail, kPassword);
  ASSERT_TRUE(Await(healthy));
  EXPECT_EQ(healthy.error(), 0) << healthy.error_message();
}

// Deleting the Auth while jobs are queued and running waits for them; every future
// completes first.
TEST_F(SignInTest, TeardownWithJobsInFlight) {
  CreateUser(kEmail, kPassword);
  Fault delay = MakeFault(Fault::Kind::kDelay);
  delay.delay = std::chrono::milliseconds(200);
  // The count of 3 covers the three password sign-ins below. Each is held for 200 ms, so the
  // delete arrives while work is outstanding.
  ASSERT_TRUE(emulator_.InjectFault("verifyPassword", delay, 3));
  std::atomic<int> completed{0};
  for (int i = 0; i < 3; ++i) {
    // The returned futures are dropped at once; the callbacks must run all the same. The counter
    // is atomic because they run outside the test's thread.
    auth_->SignInWithEmailAndPassword(kEmail, kPassword)
        .AddOnCompletion([&completed](const FutureBase&) { ++completed; });
  }
  auth_->SignInAnonymously().AddOnCompletion([&completed](const FutureBase&) { ++completed; });
  // Nothing is awaited before this, so a count of 4 right after it (three password sign-ins and
  // one anonymous) can only mean that the destructor let every job complete.
  delete auth_;
  // Keeps the fixture from holding a pointer to the deleted object.
  auth_ = nullptr;
  EXPECT_EQ(completed.load(), 4);
}

}  // namespace
}  // namespace nimbus::auth::testing
