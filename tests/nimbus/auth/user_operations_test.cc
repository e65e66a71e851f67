// Tests for the operations on the signed-in user, against the identity emulator.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// First: it brings curl, whose winsock2.h must precede windows.h on Windows.
#include "tests/nimbus/auth/held_reply_transport.h"

#include "nimbus/auth/auth_error.h"
#include "nimbus/auth/auth_result.h"
#include "nimbus/auth/clock.h"
#include "nimbus/auth/credential.h"
#include "nimbus/auth/federated_oauth_provider.h"
#include "nimbus/auth/provider_credentials.h"
#include "nimbus/auth/provider_ids.h"
#include "nimbus/auth/persistence/user_data_record.h"
#include "nimbus/secure/user_secure_manager.h"
#include "tests/nimbus/auth/auth_test_support.h"
#include "tools/identity_emulator/token_codec.h"

namespace nimbus::auth {
namespace {

using testing::Await;
using testing::AuthTest;
using testing::HeldReplyTransport;
using velmora::emulator::Fault;
using testing::StateCounter;
using testing::TokenCounter;

// The tests run an operation, wait for it with ErrorOf(), and then compare up to three views of
// the result: the User handle, the stored copy, and what the emulator received or now holds.
class UserOperationsTest : public AuthTest {
 protected:
  // The user stored for this app once the storage requests queued so far have run.
  static std::optional<StoredUser> Stored() { return testing::StoredTestUser(); }

  // Takes the untyped base so that it works for a future of any result type. It waits for
  // completion before reading the error, so the tests also use it to keep their steps in order.
  static int ErrorOf(const FutureBase& future) {
    EXPECT_TRUE(Await(future));
    return future.error();
  }
};

TEST_F(UserOperationsTest, AccessorsWithoutUser) {
  // Two kinds of empty user are tested. This one belongs to no Auth and reports is_anonymous() as
  // false; the one taken from an Auth with nobody signed in reports true.
  const User no_auth;
  EXPECT_FALSE(no_auth.is_valid());
  EXPECT_FALSE(no_auth.is_anonymous());
  EXPECT_TRUE(no_auth.provider_data().empty());
  const User nobody = data()->current_user;
  EXPECT_FALSE(nobody.is_valid());
  EXPECT_TRUE(nobody.is_anonymous());
  EXPECT_FALSE(nobody.is_email_verified());
  EXPECT_EQ(nobody.metadata().creation_timestamp, 0);

  // Nobody signed in: nothing is queued and the futures are invalid.
  const std::function<FutureStatus()> calls[] = {
      [&] { return nobody.GetIdToken(false).status(); },
      [&] { return nobody.Reload().status(); },
      [&] { return nobody.Delete().status(); },
      [&] { return nobody.SendEmailVerification().status(); },
      [&] { return nobody.UpdateEmail("a@example.com").status(); },
      [&] { return nobody.UpdatePassword("pw").status(); },
      [&] { return nobody.UpdateProfile("n", nullptr).status(); },
      [&] { return nobody.Unlink("password").status(); },
      [&] { return no_auth.Reload().status(); },
  };
  // The status is compared directly instead of going through ErrorOf(), because an invalid future
  // has no completion to wait for.
  for (const auto& call : calls) EXPECT_EQ(call(), kFutureStatusInvalid);
}

TEST_F(UserOperationsTest, SnapshotHoldsWhatTheAccessorsGive) {
  CreateUser("snap@example.com", "secret-pw");
  const User user = auth_->CurrentUser();
  ASSERT_EQ(ErrorOf(user.UpdateProfile("Snap Shot", "https://photo.example/s")), 0);
  ASSERT_EQ(ErrorOf(user.Reload()), 0);

  const UserSnapshot snapshot = user.TakeSnapshot();
  EXPECT_TRUE(snapshot.signed_in);
  EXPECT_EQ(snapshot.info.uid, user.uid());
  EXPECT_EQ(snapshot.info.email, "snap@example.com");
  EXPECT_EQ(snapshot.info.display_name, "Snap Shot");
  EXPECT_EQ(snapshot.info.photo_url, "https://photo.example/s");
  EXPECT_EQ(snapshot.info.provider_id, user.provider_id());
  EXPECT_EQ(snapshot.info.phone_number, user.phone_number());
  EXPECT_EQ(snapshot.is_anonymous, user.is_anonymous());
  EXPECT_EQ(snapshot.is_email_verified, user.is_email_verified());
  EXPECT_NE(snapshot.metadata.creation_timestamp, 0);
  EXPECT_EQ(snapshot.metadata.creation_timestamp, user.metadata().creation_timestamp);
  EXPECT_EQ(snapshot.metadata.last_sign_in_timestamp, user.metadata().last_sign_in_timestamp);
  const std::vector<UserInfoInterfaceImpl> entries = user.provider_data();
  ASSERT_EQ(snapshot.provider_data.size(), entries.size());
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(snapshot.provider_data[0].provider_id, entries[0].provider_id());
  EXPECT_EQ(snapshot.provider_data[0].email, entries[0].email());

  // Signed out, and without an Auth: the empty value, whose flags are false although
  // is_anonymous() counts nobody as anonymous.
  auth_->SignOut();
  for (const User& handle : {user, User()}) {
    const UserSnapshot empty = handle.TakeSnapshot();
    EXPECT_FALSE(empty.signed_in);
    EXPECT_EQ(empty.info.uid, "");
    EXPECT_EQ(empty.info.email, "");
    EXPECT_FALSE(empty.is_anonymous);
    EXPECT_FALSE(empty.is_email_verified);
    EXPECT_EQ(empty.metadata.creation_timestamp, 0);
    EXPECT_TRUE(empty.provider_data.empty());
  }
  EXPECT_TRUE(user.is_anonymous());
}

TEST_F(UserOperationsTest, LocalChecksFailWithoutTraffic) {
  CreateUser("checks@example.com", "secret-pw");
  const User user = auth_->CurrentUser();
  const std::size_t requests = emulator_.RequestCount("setAccountInfo");
  EXPECT_EQ(ErrorOf(user.UpdateEmail("")), kAuthErrorMissingEmail);
  EXPECT_EQ(ErrorOf(user.UpdateEmail(nullptr)), kAuthErrorMissingEmail);
  EXPECT_EQ(ErrorOf(user.UpdatePassword("")), kAuthErrorMissingPassword);
  const Future<AuthResult> unlinked = user.Unlink("federated.example");
  EXPECT_EQ(ErrorOf(unlinked), kAuthErrorNoSuchProvider);
  EXPECT_EQ(unlinked.error_message(), "User was not linked to an account with the given provider.");
  EXPECT_EQ(ErrorOf(user.Unlink(nullptr)), kAuthErrorNoSuchProvider);
  EXPECT_EQ(emulator_.RequestCount("setAccountInfo"), requests);

  FederatedOAuthProvider provider("");
  EXPECT_EQ(ErrorOf(user.LinkWithProvider(&provider)), kAuthErrorInvalidProviderId);
  EXPECT_EQ(ErrorOf(user.ReauthenticateWithProvider(&provider)), kAuthErrorInvalidProviderId);
  EXPECT_EQ(user.LinkWithProvider(nullptr).status(), kFutureStatusInvalid);  // logged, not fatal
  const Future<User> phone = user.UpdatePhoneNumberCredential(Credential());
  EXPECT_EQ(ErrorOf(phone), kAuthErrorApiNotAvailable);
  EXPECT_EQ(phone.error_message(), "Phone Auth is not supported on desktop");
}

TEST_F(UserOperationsTest, GetIdTokenUsesTheCacheUntilNearExpiry) {
  CreateUser("token@example.com", "secret-pw");
  const User user = auth_->CurrentUser();
  const std::size_t refreshes = emulator_.RequestCount("token");
  const Future<std::string> cached = user.GetIdToken(false);
  EXPECT_EQ(ErrorOf(cached), 0);
  EXPECT_FALSE(cached.result()->empty());
  EXPECT_EQ(emulator_.RequestCount("token"), refreshes);

  EXPECT_EQ(ErrorOf(user.GetIdToken(true)), 0);
  EXPECT_EQ(emulator_.RequestCount("token"), refreshes + 1);

  // A token within the 300 s margin is refreshed even without force.
  {
    PlainLock lock(data()->user_mutex);
    data()->user_record->expiration_time = GetClock().NowMs() / 1000 + 299;
  }
  EXPECT_EQ(ErrorOf(user.GetIdToken(false)), 0);
  EXPECT_EQ(emulator_.RequestCount("token"), refreshes + 2);
}

TEST_F(UserOperationsTest, UpdatesChangeTheUserAndTheStoredCopy) {
  CreateUser("update@example.com", "secret-pw");
  const User user = auth_->CurrentUser();
  ASSERT_EQ(ErrorOf(user.UpdateProfile("New Name", "https://photo.example/n")), 0);
  EXPECT_EQ(user.display_name(), "New Name");
  EXPECT_EQ(user.photo_url(), "https://photo.example/n");
  // Stored() waits for the storage requests queued so far, so it sees the save made by the profile
  // update.
  std::optional<StoredUser> stored = Stored();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->record.display_name, "New Name");

  // Null leaves an attribute alone; empty deletes it.
  ASSERT_EQ(ErrorOf(user.UpdateProfile(nullptr, "")), 0);
  // The earlier name survives the null argument, while the empty string removed the photo URL. The
  // two must not be treated alike.
  EXPECT_EQ(user.display_name(), "New Name");
  EXPECT_EQ(user.photo_url(), "");

  ASSERT_EQ(ErrorOf(user.UpdateEmail("moved@example.com")), 0);
  EXPECT_EQ(user.email(), "moved@example.com");
  ASSERT_EQ(ErrorOf(user.UpdatePassword("another-pw")), 0);
  stored = Stored();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->record.email, "moved@example.com");
  // Signing in with both new values shows that the server accepted them, which the local record
  // and the stored copy alone could not.
  Future<AuthResult> signed_in = auth_->SignInWithEmailAndPassword("moved@example.com", "another-pw");
  EXPECT_EQ(ErrorOf(signed_in), 0);

  // Reload fetches the account from the server again, so the address checked next is the server's
  // and not the one kept locally.
  ASSERT_EQ(ErrorOf(user.Reload()), 0);
  EXPECT_EQ(user.email(), "moved@example.com");
  EXPECT_FALSE(user.is_anonymous());
  ASSERT_FALSE(user.provider_data().empty());
  EXPECT_EQ(user.provider_data()[0].provider_id(), "password");
}

TEST_F(UserOperationsTest, UnlinkRemovesTheProvider) {
  CreateUser("unlink@example.com", "secret-pw");
  const User user = auth_->CurrentUser();
  const Future<AuthResult> unlinked = user.Unlink("password");
  ASSERT_EQ(ErrorOf(unlinked), 0);
  // Removing the only provider does not sign the user out: the same uid stays current, with an
  // empty provider list both in memory and in the store.
  EXPECT_EQ(unlinked.result()->user.uid(), user.uid());
  EXPECT_TRUE(user.provider_data().empty());
  ASSERT_TRUE(Stored().has_value());
  EXPECT_TRUE(Stored()->providers.empty());
}

TEST_F(UserOperationsTest, VerificationMailsLeaveTheUserAlone) {
  const std::string uid = CreateUser("mail@example.com", "secret-pw");
  const User user = auth_->CurrentUser();
  auth_->SetLanguageCode("fr");
  EXPECT_EQ(ErrorOf(user.SendEmailVerification()), 0);
  EXPECT_EQ(ErrorOf(user.VerifyBeforeUpdateEmail("next@example.com")), 0);
  // The codes are listed in the order they were requested: the verification mail first, then the
  // address change.
  const auto codes = emulator_.OobCodes();
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0].request_type, "VERIFY_EMAIL");
  EXPECT_EQ(codes[0].uid, uid);
  EXPECT_EQ(codes[0].locale, "fr");
  EXPECT_EQ(codes[1].request_type, "VERIFY_AND_CHANGE_EMAIL");
  EXPECT_EQ(codes[1].new_email, "next@example.com");
  // Asking for the change only sends a code, so the user keeps the old address.
  EXPECT_EQ(user.email(), "mail@example.com");
}

TEST_F(UserOperationsTest, DeleteSignsOutAndNotifies) {
  CreateUser("delete@example.com", "secret-pw");
  StateCounter states;
  TokenCounter tokens;
  auth_->AddAuthStateListener(&states);
  auth_->AddIdTokenListener(&tokens);
  ASSERT_TRUE(states.AwaitCalls(1) && tokens.AwaitCalls(1));  // told at once on adding
  // ErrorOf() waits for the deletion, so the checks below look at the finished state: nobody
  // current, no account on the server and nothing in the store.
  EXPECT_EQ(ErrorOf(auth_->CurrentUser().Delete()), 0);
  EXPECT_TRUE(states.AwaitCalls(1) && tokens.AwaitCalls(1));
  EXPECT_FALSE(data()->current_user.is_valid());
  EXPECT_TRUE(emulator_.ListAccounts().empty());
  EXPECT_FALSE(Stored().has_value());
  // Both listeners are locals and must be removed before they go out of scope, because the Auth
  // keeps pointers to them.
  auth_->RemoveAuthStateListener(&states);
  auth_->RemoveIdTokenListener(&tokens);
}

// The server disowning the user signs them out before the future fails.
TEST_F(UserOperationsTest, AutomaticSignOut) {
  struct Case {
    const char* name;
    // Changes the account on the server without telling the client, which still holds a signed-in
    // user and learns of the change only from the answer to its next request.
    std::function<bool(velmora::testing::EmulatorClient&, const std::string& uid)> arrange;
    // Returns the untyped base so that operations with different result types fit in one table.
    std::function<FutureBase(const User&)> operation;
    int error;
  };
  const Case cases[] = {
      {"reload of a disabled user",
       [](auto& e, const std::string& uid) { return e.DisableAccount(uid); },
       [](const User& u) { return u.Reload(); }, kAuthErrorUserDisabled},
      {"profile update with revoked tokens",
       [](auto& e, const std::string& uid) {
         // The client's record keeps its old expiration time, so nothing local hints that the
         // tokens are dead.
         return e.ExpireIdTokens(uid) && e.RevokeRefreshTokens(uid);
       },
       [](const User& u) { return u.UpdateProfile("x", nullptr); }, kAuthErrorUserTokenExpired},
      {"reauthentication of a disabled user",
       [](auto& e, const std::string& uid) { return e.DisableAccount(uid); },
       [](const User& u) { return u.Reauthenticate(GetEmailCredential(u.email().c_str(), "secret-pw")); },
       kAuthErrorUserDisabled},
      {"unlink of a disabled user",
       [](auto& e, const std::string& uid) { return e.DisableAccount(uid); },
       [](const User& u) { return u.Unlink("password"); }, kAuthErrorUserDisabled},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uid = CreateUser("auto" + std::to_string(n++) + "@example.com", "secret-pw");
    ASSERT_TRUE(Stored().has_value());
    ASSERT_TRUE(c.arrange(emulator_, uid));
    const FutureBase result = c.operation(auth_->CurrentUser());
    // The sign-out comes before the future completes, so the state can be checked right after this
    // wait.
    EXPECT_EQ(ErrorOf(result), c.error);
    EXPECT_FALSE(data()->current_user.is_valid());
    EXPECT_FALSE(Stored().has_value());
  }
}

TEST_F(UserOperationsTest, ReauthenticateOnlyAsTheSameUser) {
  CreateUser("other@example.com", "other-pw");
  // Creating an account signs it in, so this one is created last to be the current user. The other
  // account exists only to supply valid credentials for the wrong user.
  const std::string uid = CreateUser("self@example.com", "secret-pw");
  const User user = auth_->CurrentUser();

  const Future<AuthResult> again =
      user.ReauthenticateAndRetrieveData(GetEmailCredential("self@example.com", "secret-pw"));
  ASSERT_EQ(ErrorOf(again), 0);
  EXPECT_EQ(again.result()->user.uid(), uid);
  EXPECT_EQ(ErrorOf(user.Reauthenticate(GetEmailCredential("self@example.com", "secret-pw"))), 0);
  ASSERT_TRUE(Stored().has_value());

  // These credentials are correct, so the refusal comes from comparing the users. Reauthentication
  // must not turn into a sign-in as the other account.
  EXPECT_EQ(ErrorOf(user.Reauthenticate(GetEmailCredential("other@example.com", "other-pw"))),
            kAuthErrorUserMismatch);
  EXPECT_EQ(user.uid(), uid);  // left as it was
  EXPECT_EQ(ErrorOf(user.Reauthenticate(GetEmailCredential("self@example.com", "wrong"))),
            kAuthErrorWrongPassword);
  // A wrong password is an ordinary failure and keeps the user, unlike the disabled account in
  // AutomaticSignOut.
  EXPECT_TRUE(user.is_valid());
  EXPECT_EQ(ErrorOf(user.Reauthenticate(GetEmailCredential("", "x"))), kAuthErrorMissingEmail);
}

TEST_F(UserOperationsTest, LinkEmailToAnonymousUser) {
  Future<AuthResult> anonymous = auth_->SignInAnonymously();
  ASSERT_EQ(ErrorOf(anonymous), 0);
  const User user = auth_->CurrentUser();
  ASSERT_TRUE(user.is_anonymous());
  const std::string uid = user.uid();
  TokenCounter tokens;
  auth_->AddIdTokenListener(&tokens);
  ASSERT_TRUE(tokens.AwaitCalls(1));

  const Future<AuthResult> linked =
      user.LinkWithCredential(GetEmailCredential("linked@example.com", "secret-pw"));
  ASSERT_EQ(ErrorOf(linked), 0) << linked.error_message();
  // Linking upgrades the anonymous account in place: the uid stays the same while the address and
  // the provider are added.
  EXPECT_EQ(user.uid(), uid);
  EXPECT_EQ(user.email(), "linked@example.com");
  EXPECT_FALSE(user.is_anonymous());
  ASSERT_FALSE(user.provider_data().empty());
  EXPECT_EQ(user.provider_data()[0].provider_id(), "password");
  // One call came when the listener was added and at least one more from linking. The check is a
  // lower bound, so further token notifications do not break it.
  EXPECT_GE(tokens.calls(), 2);

  // A second e-mail credential: already linked, refused without a request.
  const std::size_t sign_ups = emulator_.RequestCount("accounts:signUp");
  // A different address does not help: what counts is that the password provider is already
  // linked. The unchanged sign-up count shows that this is decided before anything is sent.
  EXPECT_EQ(ErrorOf(user.LinkWithCredential(GetEmailCredential("more@example.com", "pw-pw-pw"))),
            kAuthErrorProviderAlreadyLinked);
  EXPECT_EQ(emulator_.RequestCount("accounts:signUp"), sign_ups);
  auth_->RemoveIdTokenListener(&tokens);
}

TEST_F(UserOperationsTest, LinkFederatedCredential) {
  const std::string uid = CreateUser("fed@example.com", "secret-pw");
  const User user = auth_->CurrentUser();
  // The emulator accepts an unsigned token here, and its claims describe the account to link.
  const std::string token = velmora::emulator::MakeUnsignedJwt({{"sub", "gh-7"}, {"login", "octo"}});
  const Future<AuthResult> linked = user.LinkWithCredential(GetGitHubCredential(token.c_str()));
  ASSERT_EQ(ErrorOf(linked), 0) << linked.error_message();
  EXPECT_EQ(user.uid(), uid);
  bool has_github = false;
  for (const auto& p : user.provider_data()) has_github |= p.provider_id() == kGitHubProviderId;
  EXPECT_TRUE(has_github);
  // Repeating the same credential is refused because the provider is already on the user.
  EXPECT_EQ(ErrorOf(user.LinkWithCredential(GetGitHubCredential(token.c_str()))),
            kAuthErrorProviderAlreadyLinked);
}

// What a user operation needs before it runs, and the operation itself.
struct UserJob {
  const char* name;
  const char* endpoint;  // the request whose reply is held
  bool anonymous;        // runs on an anonymous user (else e-mail "a@example.com", "secret-pw")
  std::function<FutureBase(const User&)> run;
};

// Both race tests run every job listed here, so an operation added to this list is covered by
// both. Only the e-mail link starts from an anonymous user, because an account created with a
// password already has that provider and would be refused.
std::vector<UserJob> JobsThatChangeTheUser() {
  // The lambda that uses this token captures it by value, since the jobs are run after this
  // function has returned.
  const std::string github = velmora::emulator::MakeUnsignedJwt({{"sub", "gh-9"}, {"login", "g"}});
  return {
      {"link e-mail", "accounts:signUp", true,
       [](const User& u) { return u.LinkWithCredential(GetEmailCredential("l@example.com", "secret-pw")); }},
      {"link federated", "verifyAssertion", false,
       [github](const User& u) { return u.LinkWithCredential(GetGitHubCredential(github.c_str())); }},
      {"unlink", "setAccountInfo", false, [](const User& u) { return u.Unlink("password"); }},
      {"profile", "setAccountInfo", false,
       [](const User& u) { return u.UpdateProfile("Late Name", nullptr); }},
      {"e-mail", "setAccountInfo", false, [](const User& u) { return u.UpdateEmail("late@example.com"); }},
      {"password", "setAccountInfo", false, [](const User& u) { return u.UpdatePassword("late-pw-1"); }},
      {"reload", "getAccountInfo", false, [](const User& u) { return u.Reload(); }},
      {"forced token refresh", "token", false, [](const User& u) { return u.GetIdToken(true); }},
      {"reauthentication", "verifyPassword", false,
       [](const User& u) { return u.Reauthenticate(GetEmailCredential("a@example.com", "secret-pw")); }},
  };
}

class UserJobRaceTest : public UserOperationsTest {
 protected:
  void SetUp() override {
    // The base has to run first, because data() and its platform are needed to install the
    // transport.
    UserOperationsTest::SetUp();
    auto transport = std::make_unique<HeldReplyTransport>();
    // The raw pointer is taken before the move, after which the platform owns the transport. The
    // tests use it to hold and release replies.
    transport_ = transport.get();
    data()->platform->set_transport(std::move(transport));
  }

  // Fresh accounts: "b@example.com" ("other-pw") exists, the case's user is signed in.
  void SignInFor(const UserJob& job) {
    // Every job uses the same fixed addresses, so the accounts of the previous job are cleared
    // first. The account b is created before the job's own user because creating an account signs
    // it in, and the last sign-in must be the user the job runs on.
    auth_->SignOut();
    emulator_.ClearAccounts();
    CreateUser("b@example.com", "other-pw");
    auth_->SignOut();
    if (job.anonymous) {
      ASSERT_EQ(ErrorOf(auth_->SignInAnonymously()), 0);
    } else {
      CreateUser("a@example.com", "secret-pw");
    }
    ASSERT_TRUE(data()->current_user.is_valid());
  }

  UserRecord Record() {
    PlainLock lock(data()->user_mutex);
    return data()->user_record != nullptr ? *data()->user_record : UserRecord();
  }

  HeldReplyTransport* transport_ = nullptr;
};

// Signing out while the reply is on its way: the result does not sign the user back in.
TEST_F(UserJobRaceTest, SignOutBeforeTheReplyWins) {
  for (const UserJob& job : JobsThatChangeTheUser()) {
    SCOPED_TRACE(job.name);
    SignInFor(job);
    // Set before the job starts, otherwise the reply could pass before the hold is in place. The
    // leading slash turns the endpoint name into the end of a request path.
    transport_->HoldNext(std::string("/") + job.endpoint);
    const FutureBase result = job.run(data()->current_user);
    ASSERT_TRUE(transport_->AwaitHeld());
    // The request has been sent and its reply is held back, so the sign-out falls between the two.
    // The job must notice on resuming that its user is gone.
    auth_->SignOut();
    // Released before waiting for the result, which cannot complete while the reply is held.
    transport_->Release();
    // The job fails even though the server may have carried out the change: its result has no
    // signed-in user left to apply to.
    EXPECT_EQ(ErrorOf(result), kAuthErrorNoSignedInUser);
    EXPECT_FALSE(data()->current_user.is_valid());
    EXPECT_FALSE(Stored().has_value());
  }
}

// Somebody else signed in before the job ran: it sends nothing for them and changes nothing.
TEST_F(UserJobRaceTest, AnotherUserSignedInMeanwhileIsLeftAlone) {
  for (const UserJob& job : JobsThatChangeTheUser()) {
    SCOPED_TRACE(job.name);
    SignInFor(job);
    const std::string a_uid = data()->current_user.uid();
    // The sign-in of b sends one verifyPassword and one getAccountInfo request. A reload job
    // therefore expects the current count plus 1, while an unlink job, which uses setAccountInfo,
    // expects the count unchanged.
    const std::string endpoint = job.endpoint;
    // What b's sign-in sends itself; beyond that, only reauthentication (a's own
    // credential, no token) may reach the server.
    const std::size_t expected_requests =
        emulator_.RequestCount(endpoint) +
        (endpoint == "verifyPassword" || endpoint == "getAccountInfo" ? 1 : 0);
    // b's sign-in is queued first and held; the job is called for a meanwhile.
    transport_->HoldNext("/verifyPassword");
    const Future<AuthResult> b = auth_->SignInWithEmailAndPassword("b@example.com", "other-pw");
    ASSERT_TRUE(transport_->AwaitHeld());
    // The current user is still a here because b's sign-in has not finished. The job is thus bound
    // to a but gets its turn only after b has become current.
    const FutureBase result = job.run(data()->current_user);
    transport_->Release();
    ASSERT_EQ(ErrorOf(b), 0);
    // The job compares the user it was called for with the one now signed in and stops on the
    // difference, so a's change is never applied to b.
    EXPECT_EQ(ErrorOf(result), kAuthErrorUserMismatch);
    const UserRecord b_record = Record();
    ASSERT_NE(b_record.uid, a_uid);
    const UserRecord after = Record();
    EXPECT_EQ(after.uid, b_record.uid);
    EXPECT_EQ(after.email, "b@example.com");
    EXPECT_EQ(after.display_name, b_record.display_name);
    EXPECT_EQ(after.id_token, b_record.id_token);
    // Reauthentication is left out because it sends a's own credential and so may add a
    // verifyPassword request. The other jobs must not have sent theirs.
    if (endpoint != "verifyPassword") {
      EXPECT_EQ(emulator_.RequestCount(endpoint), expected_requests);
    }
    std::optional<StoredUser> stored = Stored();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->record.uid, b_record.uid);
    // The server's copy of b is checked too. A misdirected profile update would have set a display
    // name, an unlink would leave 0 providers, and a federated link would leave 2.
    for (const auto& account : emulator_.ListAccounts()) {
      if (account.uid != b_record.uid) continue;
      EXPECT_EQ(account.display_name, "");
      EXPECT_EQ(account.providers.size(), 1u);
    }
    auth_->SignOut();
  }
}

// A 200 without what the operation reads fails and leaves the user (and the stored copy)
// as they were.
TEST_F(UserOperationsTest, IncompleteSuccessfulAnswersChangeNothing) {
  const std::string uid = CreateUser("whole@example.com", "secret-pw");
  ASSERT_EQ(ErrorOf(auth_->CurrentUser().UpdateProfile("Whole", nullptr)), 0);
  // The bodies range from nothing at all, through text that is not JSON and JSON cut off in the
  // middle, to valid JSON without the expected fields and a user list with no entries.
  const char* const bodies[] = {"", "<html>ok</html>", R"({"localId":"x","email":)",
                                R"({"kind":"unrelated"})", R"({"users":[]})"};
  struct Operation {
    const char* name;
    const char* endpoint;
    // Takes the Auth instead of a User because two of the operations are sign-ins.
    std::function<FutureBase(Auth*)> run;
  };
  const Operation operations[] = {
      {"reload", "getAccountInfo", [](Auth* a) { return a->CurrentUser().Reload(); }},
      {"profile", "setAccountInfo", [](Auth* a) { return a->CurrentUser().UpdateProfile("P", nullptr); }},
      {"password", "setAccountInfo", [](Auth* a) { return a->CurrentUser().UpdatePassword("pw-pw-pw"); }},
      {"e-mail", "setAccountInfo", [](Auth* a) { return a->CurrentUser().UpdateEmail("e@example.com"); }},
      {"sign-in lookup", "getAccountInfo",
       [](Auth* a) { return a->SignInWithEmailAndPassword("whole@example.com", "secret-pw"); }},
      {"sign-in tokens", "verifyPassword",
       [](Auth* a) { return a->SignInWithEmailAndPassword("whole@example.com", "secret-pw"); }},
      {"forced token", "token", [](Auth* a) { return a->CurrentUser().GetIdToken(true); }},
  };
  // Seven operations with five bodies make 35 combinations on one account. The sign-in cases
  // follow the faulted e-mail and password updates and still use the original address and
  // password, so they depend on those updates having left the account unchanged.
  for (const Operation& operation : operations) {
    for (const char* body : bodies) {
      SCOPED_TRACE(std::string(operation.name) + " <- '" + body + "'");
      Fault fault;
      fault.kind = Fault::Kind::kStatus;
      // The status reports success, so the operation can fail only on what it finds in the body.
      fault.status = 200;
      fault.body = body;
      ASSERT_TRUE(emulator_.InjectFault(operation.endpoint, fault));
      EXPECT_EQ(ErrorOf(operation.run(auth_)), kAuthErrorFailure);
      // Fetched again in each round because the sign-in operations could have replaced the current
      // user. The uid, address and name must still be those set before the loop.
      const User user = auth_->CurrentUser();
      EXPECT_EQ(user.uid(), uid);
      EXPECT_EQ(user.email(), "whole@example.com");
      EXPECT_EQ(user.display_name(), "Whole");
      // Read from the store in each round, which also shows that a failed operation saved no
      // half-filled record.
      std::optional<StoredUser> stored = Stored();
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(stored->record.uid, uid);
      EXPECT_EQ(stored->record.display_name, "Whole");
    }
  }
  // An operation that reads nothing from the answer takes an empty 200 as done.
  Fault empty;
  empty.kind = Fault::Kind::kStatus;
  empty.status = 200;
  // The body is left unset. Sending a mail needs nothing from the answer, so the status alone
  // decides, in contrast to the operations in the loop.
  ASSERT_TRUE(emulator_.InjectFault("getOobConfirmationCode", empty));
  EXPECT_EQ(ErrorOf(auth_->CurrentUser().SendEmailVerification()), 0);
}

TEST_F(UserOperationsTest, DeleteFailureKeepsTheUser) {
  const std::string uid = CreateUser("stay@example.com", "secret-pw");
  // Only the server knows that the tokens have expired; the client's record still shows the old
  // expiration time, so the deletion is sent and refused.
  ASSERT_TRUE(emulator_.ExpireIdTokens(uid));
  // AutomaticSignOut expects the same error code from a profile update and there the user is
  // signed out. Here the user stays, so the error code alone does not decide whether a sign-out
  // follows.
  EXPECT_EQ(ErrorOf(auth_->CurrentUser().Delete()), kAuthErrorUserTokenExpired);
  EXPECT_TRUE(data()->current_user.is_valid());  // no automatic sign-out for Delete
}

}  // namespace
}  // namespace nimbus::auth
