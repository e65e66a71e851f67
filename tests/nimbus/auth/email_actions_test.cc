// Mailed codes and sign-in links end to end against the identity emulator, which keeps the
// mails it would send: looking codes up, resetting passwords, applying codes to the account
// (and to the signed-in user), signing in, linking and reauthenticating by link.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// First: it brings curl, whose winsock2.h must precede windows.h on Windows.
#include "tests/nimbus/auth/held_reply_transport.h"

#include "nimbus/auth/action_code.h"
#include "nimbus/auth/auth_error.h"
#include "nimbus/auth/provider_credentials.h"
#include "nimbus/auth/provider_ids.h"
#include "nimbus/auth/rpc/auth_request.h"
#include "tests/nimbus/auth/auth_test_support.h"
#include "tests/support/log_capture.h"

namespace nimbus::auth::testing {
namespace {

using velmora::emulator::Fault;
using velmora::emulator::OobCode;

// The tests send requests through the client, pick the resulting codes and links out of the
// emulator's mailbox and hand them back to the client. Outcomes are read from several sides: the
// returned future, the current user, listener call counts, the stored user and the emulator's own
// accounts. Where an answer is needed that the emulator would not give, a fault is injected for
// the next request to an endpoint. Order matters throughout: a mail must be sent before its code
// is looked up, and a listener's first call must be awaited before later calls are counted.
constexpr char kPassword[] = "secret-pw-1";

// The defaults satisfy the client's local checks on link settings, so a test that wants a local
// refusal spoils one field: passing false gives the settings refused with
// kAuthErrorInvalidContinueUri. SignInByLink expects this URL back as the mail's continue_url, so
// the two must change together.
ActionCodeSettings LinkSettings(bool handle_code_in_app = true) {
  ActionCodeSettings settings;
  settings.url = "https://app.example/finish";
  settings.handle_code_in_app = handle_code_in_app;
  return settings;
}

// Adds mailbox, request-count and record helpers to the base fixture. GoogleTest builds a new
// fixture object for each test, so users, mails and listeners are set up again inside each test
// body.
class EmailActionsTest : public AuthTest {
 protected:
  // Takes the untyped base so that futures of any result type fit. The wait is bounded at 30 s,
  // and running out of time records a failure without stopping the test. Because it waits, it
  // cannot show that a future was already complete on return; LocalChecksSendNothing reads the
  // status directly for that.
  static int ErrorOf(const FutureBase& future) {
    EXPECT_TRUE(Await(future));
    return future.error();
  }

  // The newest code mailed to `email` for `type`; fails the test when there is none.
  OobCode Mail(const std::string& type, const std::string& email) {
    // Stays default-constructed when nothing matches, so the caller then gets an empty code along
    // with the recorded failure.
    OobCode newest;
    for (const OobCode& code : emulator_.OobCodes()) {
      // There is no break, so the last match wins; "newest" therefore rests on the emulator
      // listing codes in the order they were issued. With two PASSWORD_RESET mails to one address,
      // a call made between them returns the first and a call after both returns the second.
      if (code.request_type == type && code.email == email) newest = code;
    }
    // An EXPECT is needed here because GoogleTest's ASSERT macros return without a value and so do
    // not compile in a function that returns one.
    EXPECT_FALSE(newest.code.empty()) << "no " << type << " mail to " << email;
    return newest;
  }

  // Mails a sign-in link to `email` and returns it.
  std::string MailLink(const std::string& email) {
    // A new mail goes out on every call, which the tests depend on: a link works once, so a second
    // sign-in or reauthentication needs another call.
    EXPECT_EQ(ErrorOf(auth_->SendSignInLinkToEmail(email.c_str(), LinkSettings())), 0);
    return Mail("EMAIL_SIGNIN", email).link;
  }

  // Requests so far to the endpoints the operations here may call.
  std::size_t Requests() {
    // The total means nothing by itself; callers take it before and after an operation and
    // compare. An operation that starts using an endpoint not named in this list must have it
    // added, or its requests go unnoticed.
    std::size_t total = 0;
    for (const char* endpoint : {"resetPassword", "setAccountInfo", "emailLinkSignin",
                                 "getOobConfirmationCode", "verifyPassword", "verifyAssertion",
                                 "getAccountInfo", "token"}) {
      total += emulator_.RequestCount(endpoint);
    }
    return total;
  }

  // Copies the record while holding user_mutex, so the caller can compare fields at leisure
  // without the lock. With nobody signed in the result is an empty record, not a failure.
  UserRecord Record() {
    PlainLock lock(data()->user_mutex);
    return data()->user_record != nullptr ? *data()->user_record : UserRecord();
  }

  // Asks the emulator and not the client, which lets a test see that a code worked on an account
  // that is not signed in.
  bool AccountVerified(const std::string& uid) {
    for (const auto& account : emulator_.ListAccounts()) {
      if (account.uid == uid) return account.email_verified;
    }
    // Without this failure a missing account would look the same as an unverified one, and a check
    // that expects false would pass for the wrong reason.
    ADD_FAILURE() << "no account " << uid;
    return false;
  }
};

// Follows one reset code through its life: looked up twice, refused once for a weak password,
// spent, then refused. The order is the point, since each later step shows what the earlier ones
// left intact.
TEST_F(EmailActionsTest, PasswordResetCodeLookedAtThenUsedOnce) {
  CreateUser("ann@example.com", "old-secret-1");
  // CreateUser leaves the account signed in; signing out lets the whole reset run as it would for
  // someone who has lost the password.
  auth_->SignOut();
  ASSERT_EQ(ErrorOf(auth_->SendPasswordResetEmail("ann@example.com")), 0);
  const std::string code = Mail("PASSWORD_RESET", "ann@example.com").code;

  // Looking at the code does not use it.
  const Future<std::string> email = auth_->VerifyPasswordResetCode(code.c_str());
  // An ASSERT, because the next line dereferences the result, which must not happen after a failed
  // lookup.
  ASSERT_EQ(ErrorOf(email), 0) << email.error_message();
  EXPECT_EQ(*email.result(), "ann@example.com");
  EXPECT_EQ(*auth_->VerifyPasswordResetCodeLastResult().result(), "ann@example.com");
  const Future<ActionCodeInfo> info = auth_->CheckActionCode(code.c_str());
  ASSERT_EQ(ErrorOf(info), 0) << info.error_message();
  EXPECT_EQ(info.result()->operation, ActionCodeOperation::kPasswordReset);
  EXPECT_EQ(info.result()->email, "ann@example.com");
  // A reset code concerns a single address, so the field used for changes of address stays empty.
  EXPECT_EQ(info.result()->previous_email, "");
  EXPECT_EQ(auth_->CheckActionCodeLastResult().result()->email, "ann@example.com");

  // A weak password leaves the code usable.
  EXPECT_EQ(ErrorOf(auth_->ConfirmPasswordReset(code.c_str(), "123")), kAuthErrorWeakPassword);
  // Success with the same code is what proves that the weak attempt before it did not spend the
  // code.
  ASSERT_EQ(ErrorOf(auth_->ConfirmPasswordReset(code.c_str(), "new-secret-2")), 0);
  EXPECT_EQ(auth_->ConfirmPasswordResetLastResult().error(), 0);

  // Spent: it neither resets again nor says whose it was; only the new password works.
  EXPECT_EQ(ErrorOf(auth_->ConfirmPasswordReset(code.c_str(), "new-secret-3")),
            kAuthErrorInvalidActionCode);
  EXPECT_EQ(ErrorOf(auth_->VerifyPasswordResetCode(code.c_str())), kAuthErrorInvalidActionCode);
  // The old password must fail as well as the new one succeed; otherwise a reset that merely added
  // a password would pass.
  EXPECT_EQ(ErrorOf(auth_->SignInWithEmailAndPassword("ann@example.com", "old-secret-1")),
            kAuthErrorWrongPassword);
  EXPECT_EQ(ErrorOf(auth_->SignInWithEmailAndPassword("ann@example.com", "new-secret-2")), 0);
}

// Prepares four codes for one account, two good ones that are wrong for the operation tried, one
// sign-in code and one expired, and expects each misuse to be refused without side effects.
TEST_F(EmailActionsTest, CodesThatCannotBeUsed) {
  const std::string uid = CreateUser("bo@example.com", kPassword);
  ASSERT_EQ(ErrorOf(auth_->CurrentUser().SendEmailVerification()), 0);
  const std::string verify = Mail("VERIFY_EMAIL", "bo@example.com").code;
  ASSERT_EQ(ErrorOf(auth_->SendPasswordResetEmail("bo@example.com")), 0);
  // Must be read before the second reset mail is sent, since Mail returns the latest match. This
  // first code stays good and is used at the end of the test.
  const std::string reset = Mail("PASSWORD_RESET", "bo@example.com").code;
  ASSERT_EQ(ErrorOf(auth_->SendPasswordResetEmail("bo@example.com")), 0);
  const std::string expired = Mail("PASSWORD_RESET", "bo@example.com").code;
  // Expires the second reset code alone. The cases can then tell kAuthErrorExpiredActionCode, for
  // a code that was once good, from kAuthErrorInvalidActionCode, for one of the wrong kind or
  // never issued.
  ASSERT_TRUE(emulator_.ExpireOobCode(expired));
  // The returned link is not needed; the call is made for its mail, from which the bare code is
  // taken next.
  MailLink("bo@example.com");
  const std::string sign_in = Mail("EMAIL_SIGNIN", "bo@example.com").code;

  struct Case {
    const char* name;
    // Returning FutureBase lets operations with string, void and ActionCodeInfo results share one
    // table, since the loop reads nothing but the error and its message.
    std::function<FutureBase()> call;
    int code;
  };
  // The lambdas capture by reference and run later in the loop, so the code strings above must
  // outlive the table.
  const Case cases[] = {
      {"verification code as a reset code", [&] { return auth_->VerifyPasswordResetCode(verify.c_str()); },
       kAuthErrorInvalidActionCode},
      {"verification code to reset", [&] { return auth_->ConfirmPasswordReset(verify.c_str(), "new-pw-22"); },
       kAuthErrorInvalidActionCode},
      {"reset code applied", [&] { return auth_->ApplyActionCode(reset.c_str()); },
       kAuthErrorInvalidActionCode},
      {"sign-in code applied", [&] { return auth_->ApplyActionCode(sign_in.c_str()); },
       kAuthErrorInvalidActionCode},
      {"sign-in code as a reset code", [&] { return auth_->VerifyPasswordResetCode(sign_in.c_str()); },
       kAuthErrorInvalidActionCode},
      {"expired, looked up for reset", [&] { return auth_->VerifyPasswordResetCode(expired.c_str()); },
       kAuthErrorExpiredActionCode},
      {"expired, reset", [&] { return auth_->ConfirmPasswordReset(expired.c_str(), "new-pw-22"); },
       kAuthErrorExpiredActionCode},
      {"expired, checked", [&] { return auth_->CheckActionCode(expired.c_str()); },
       kAuthErrorExpiredActionCode},
      {"expired, applied", [&] { return auth_->ApplyActionCode(expired.c_str()); },
       kAuthErrorExpiredActionCode},
      {"never issued, checked", [&] { return auth_->CheckActionCode("no-such-code"); },
       kAuthErrorInvalidActionCode},
      {"never issued, applied", [&] { return auth_->ApplyActionCode("no-such-code"); },
       kAuthErrorInvalidActionCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept in a variable because the error message is read from the same future after ErrorOf has
    // waited for it.
    const FutureBase future = c.call();
    EXPECT_EQ(ErrorOf(future), c.code);
    EXPECT_EQ(future.error_message(), AuthErrorMessage(c.code));
    EXPECT_EQ(auth_->CurrentUser().uid(), uid);
    // Would turn true if one of the refused calls had applied the verification code to the
    // signed-in account.
    EXPECT_FALSE(auth_->CurrentUser().is_email_verified());
  }
  // None of the refusals used the codes that were good.
  EXPECT_EQ(ErrorOf(auth_->ApplyActionCode(verify.c_str())), 0);
  // The first reset code still works even though a second was issued and expired, so a later reset
  // mail does not cancel an earlier one.
  EXPECT_EQ(ErrorOf(auth_->ConfirmPasswordReset(reset.c_str(), "new-pw-22")), 0);
}

// What the operations refuse themselves fails at once, without a request, and leaves the
// signed-in user alone.
TEST_F(EmailActionsTest, LocalChecksSendNothing) {
  // Someone is signed in on purpose, so that the loop can show that refused sign-ins do not
  // replace or drop the current user.
  const std::string uid = CreateUser("cal@example.com", kPassword);
  // Well formed as far as the local link check goes, with mode=signIn and a code, so the cases
  // that use it fail because of the e-mail and nothing else. The code "c" is never sent.
  const char* const good_link = "https://a.example/?mode=signIn&oobCode=c";
  // Differs from the good settings in the URL alone, so the missing URL is the one possible reason
  // for the refusal.
  ActionCodeSettings no_url = LinkSettings();
  no_url.url.clear();
  ActionCodeSettings nothing;
  struct Case {
    const char* name;
    std::function<FutureBase()> call;
    int code;
  };
  // Cases with two bad arguments pin down the order of the checks. ConfirmPasswordReset(nullptr,
  // nullptr) must report the code, not the password, and a null e-mail with "not a link" must
  // report the e-mail. Swapping checks in the client would change the error a caller sees.
  const Case cases[] = {
      {"reset lookup, empty code", [&] { return auth_->VerifyPasswordResetCode(""); },
       kAuthErrorInvalidActionCode},
      {"reset lookup, null code", [&] { return auth_->VerifyPasswordResetCode(nullptr); },
       kAuthErrorInvalidActionCode},
      {"reset, empty code", [&] { return auth_->ConfirmPasswordReset("", "new-pw-22"); },
       kAuthErrorInvalidActionCode},
      {"reset, neither: the code first", [&] { return auth_->ConfirmPasswordReset(nullptr, nullptr); },
       kAuthErrorInvalidActionCode},
      {"reset, empty password", [&] { return auth_->ConfirmPasswordReset("code", ""); },
       kAuthErrorMissingPassword},
      {"reset, null password", [&] { return auth_->ConfirmPasswordReset("code", nullptr); },
       kAuthErrorMissingPassword},
      {"check, null code", [&] { return auth_->CheckActionCode(nullptr); }, kAuthErrorInvalidActionCode},
      {"apply, empty code", [&] { return auth_->ApplyActionCode(""); }, kAuthErrorInvalidActionCode},
      {"link mail, empty e-mail", [&] { return auth_->SendSignInLinkToEmail("", LinkSettings()); },
       kAuthErrorMissingEmail},
      {"link mail, null e-mail", [&] { return auth_->SendSignInLinkToEmail(nullptr, LinkSettings()); },
       kAuthErrorMissingEmail},
      {"link mail, no URL", [&] { return auth_->SendSignInLinkToEmail("d@example.com", no_url); },
       kAuthErrorMissingContinueUri},
      {"link mail, not for the app",
       [&] { return auth_->SendSignInLinkToEmail("d@example.com", LinkSettings(false)); },
       kAuthErrorInvalidContinueUri},
      {"link mail, no settings: the URL first",
       [&] { return auth_->SendSignInLinkToEmail("d@example.com", nothing); },
       kAuthErrorMissingContinueUri},
      {"link sign-in, empty e-mail", [&] { return auth_->SignInWithEmailLink("", good_link); },
       kAuthErrorMissingEmail},
      {"link sign-in, null e-mail, bad link: the e-mail first",
       [&] { return auth_->SignInWithEmailLink(nullptr, "not a link"); }, kAuthErrorMissingEmail},
      {"link sign-in, null link", [&] { return auth_->SignInWithEmailLink("d@example.com", nullptr); },
       kAuthErrorInvalidActionCode},
      {"link sign-in, not a link",
       [&] { return auth_->SignInWithEmailLink("d@example.com", "not a link"); },
       kAuthErrorInvalidActionCode},
      {"link sign-in, a reset link",
       [&] {
         // Has a code but the wrong mode, so having an oobCode is not enough for a link to count
         // as a sign-in link.
         return auth_->SignInWithEmailLink("d@example.com",
                                           "https://a.example/?mode=resetPassword&oobCode=c");
       },
       kAuthErrorInvalidActionCode},
      {"link sign-in, no code",
       [&] { return auth_->SignInWithEmailLink("d@example.com", "https://a.example/?mode=signIn"); },
       kAuthErrorInvalidActionCode},
      {"link credential, empty e-mail",
       [&] { return auth_->SignInWithCredential(GetEmailLinkCredential("", good_link)); },
       kAuthErrorMissingEmail},
      {"link credential, bad link",
       [&] {
         // The opposite gap: the code is there and the mode is absent. Using the other credential
         // entry point also shows that both apply the link check.
         return auth_->SignInAndRetrieveDataWithCredential(
             GetEmailLinkCredential("d@example.com", "https://a.example/?oobCode=c"));
       },
       kAuthErrorInvalidActionCode},
      {"another credential named as the e-mail link",
       [&] {
         // An OAuth credential that merely carries the e-mail link method's name must not be taken
         // for an e-mail link credential, which would hold an address and a link. It is expected
         // to be refused as an invalid credential.
         return auth_->SignInWithCredential(GetOAuthCredential(kEmailLinkSignInMethod, "i", "", nullptr));
       },
       kAuthErrorInvalidCredential},
      {"another credential named as the password",
       [&] {
         return auth_->SignInWithCredential(GetOAuthCredential(kEmailPasswordProviderId, "i", "", nullptr));
       },
       kAuthErrorInvalidCredential},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Requests();
    const FutureBase future = c.call();
    // Read straight after the call with no waiting, which is what proves that the refusal was
    // complete on return. Using ErrorOf here would hide a refusal made asynchronously.
    EXPECT_EQ(future.status(), kFutureStatusComplete);
    EXPECT_EQ(future.error(), c.code);
    EXPECT_EQ(future.error_message(), AuthErrorMessage(c.code));
    // Compares with the count taken just before the call, so requests made while creating the user
    // do not matter.
    EXPECT_EQ(Requests(), before);
    EXPECT_EQ(auth_->CurrentUser().uid(), uid);
  }
}

// Compares the reported operation and addresses for each kind of code. Three codes come from real
// mails; the two kinds that the test does not obtain by mail are given as injected answers.
TEST_F(EmailActionsTest, CheckActionCodeNamesTheAddresses) {
  CreateUser("cy@example.com", kPassword);
  const User user = auth_->CurrentUser();
  ASSERT_EQ(ErrorOf(user.SendEmailVerification()), 0);
  // Asks for a change of address without finishing it. The mail is found below under the old
  // address, while the lookup is expected to name the new one first.
  ASSERT_EQ(ErrorOf(user.VerifyBeforeUpdateEmail("cy@new.example")), 0);
  // No account exists for this address here, so the sign-in link case also covers an address
  // without one.
  MailLink("dot@example.com");

  struct Case {
    const char* name;
    std::string code;
    std::string answer;  // injected 200 answer; empty: the emulator's own
    ActionCodeInfo expected;
  };
  const Case cases[] = {
      {"verification", Mail("VERIFY_EMAIL", "cy@example.com").code, "",
       {ActionCodeOperation::kVerifyEmail, "cy@example.com", ""}},
      {"change of address: the new one, then the old",
       Mail("VERIFY_AND_CHANGE_EMAIL", "cy@example.com").code, "",
       {ActionCodeOperation::kVerifyAndChangeEmail, "cy@new.example", "cy@example.com"}},
      {"sign-in link", Mail("EMAIL_SIGNIN", "dot@example.com").code, "",
       {ActionCodeOperation::kEmailSignIn, "dot@example.com", ""}},
      {"recovery: the restored address, then the one undone", "any",
       R"({"email":"now@example.com","requestType":"RECOVER_EMAIL","newEmail":"was@example.com"})",
       {ActionCodeOperation::kRecoverEmail, "was@example.com", "now@example.com"}},
      {"a kind this client does not know", "any",
       R"({"email":"a@example.com","requestType":"SOMETHING_NEW","newEmail":"b@example.com"})",
       {ActionCodeOperation::kUnknown, "a@example.com", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.answer.empty()) {
      // The injected answer serves the next request to the endpoint, so it is set just before the
      // one call it is meant for. That is why these cases can pass "any" as the code.
      ASSERT_TRUE(emulator_.InjectFault("resetPassword", StatusFault(200, c.answer)));
    }
    const Future<ActionCodeInfo> info = auth_->CheckActionCode(c.code.c_str());
    ASSERT_EQ(ErrorOf(info), 0) << info.error_message();
    EXPECT_EQ(info.result()->operation, c.expected.operation);
    EXPECT_EQ(info.result()->email, c.expected.email);
    EXPECT_EQ(info.result()->previous_email, c.expected.previous_email);
  }
  // Checks the emulator's side: looking a code up must leave it unspent, whatever its kind.
  for (const OobCode& code : emulator_.OobCodes()) EXPECT_FALSE(code.used) << code.request_type;
  // Checking the change code must not carry out the change; that is left to ApplyActionCode.
  EXPECT_EQ(user.email(), "cy@example.com");
}

// A 200 without what the operation reads fails with an error log and changes nothing.
TEST_F(EmailActionsTest, IncompleteAnswersFail) {
  // The signed-in user gives the failing calls something to damage: its uid, address and verified
  // flag are compared after each case.
  const std::string uid = CreateUser("dee@example.com", kPassword);
  TokenCounter tokens;
  auth_->AddIdTokenListener(&tokens);
  // Adding the listener brings a first call. Waiting for it here sets the baseline of one that is
  // compared after the loop.
  ASSERT_TRUE(tokens.AwaitCalls(1));
  const char* const link = "https://a.example/?mode=signIn&oobCode=c";
  struct Case {
    const char* name;
    const char* endpoint;
    const char* body;
    std::function<FutureBase()> call;
  };
  // Each call is named once because several rows share it. The code "code" need not exist, as the
  // injected body answers the request in place of the emulator's own logic.
  auto verify = [this] { return auth_->VerifyPasswordResetCode("code"); };
  auto check = [this] { return auth_->CheckActionCode("code"); };
  auto apply = [this] { return auth_->ApplyActionCode("code"); };
  auto sign_in = [this, link] { return auth_->SignInWithEmailLink("dee@example.com", link); };
  // Each body lacks something the operation must read. A change of address or a recovery needs
  // newEmail as well as email, and a link sign-in needs the ID token even when the uid and refresh
  // token are present.
  const Case cases[] = {
      {"lookup, empty body", "resetPassword", "", verify},
      {"lookup, not JSON", "resetPassword", "<html>ok</html>", verify},
      {"lookup, no request type", "resetPassword", R"({"email":"dee@example.com"})", verify},
      {"lookup, no e-mail", "resetPassword", R"({"requestType":"PASSWORD_RESET"})", verify},
      {"check, no e-mail", "resetPassword", R"({"requestType":"VERIFY_EMAIL"})", check},
      {"check, change without the new address", "resetPassword",
       R"({"requestType":"VERIFY_AND_CHANGE_EMAIL","email":"dee@example.com"})", check},
      {"check, recovery without the restored address", "resetPassword",
       R"({"requestType":"RECOVER_EMAIL","email":"dee@example.com"})", check},
      {"apply, empty body", "setAccountInfo", "", apply},
      {"apply, no account", "setAccountInfo", R"({"email":"dee@example.com","emailVerified":true})",
       apply},
      {"link sign-in, no ID token", "emailLinkSignin",
       R"({"localId":"u1","email":"dee@example.com","refreshToken":"r","expiresIn":"3600"})", sign_in},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case, so a log line written by an earlier case cannot satisfy the
    // check below.
    nimbus::testing::LogCapture log;
    ASSERT_TRUE(emulator_.InjectFault(c.endpoint, StatusFault(200, c.body)));
    EXPECT_EQ(ErrorOf(c.call()), kAuthErrorFailure);
    EXPECT_TRUE(log.Contains("the server's answer"));
    const UserRecord user = Record();
    EXPECT_EQ(user.uid, uid);
    EXPECT_EQ(user.email, "dee@example.com");
    EXPECT_FALSE(user.is_email_verified);
  }
  // Still the call from registration alone: none of the failed answers reached the token
  // listeners.
  EXPECT_EQ(tokens.calls(), 1);
  // The listener lives on this test's stack while Auth is deleted later, in TearDown, so it has to
  // be removed before the body ends.
  auth_->RemoveIdTokenListener(&tokens);

  // Operations that read nothing from the answer take an empty 200 as done.
  ASSERT_TRUE(emulator_.InjectFault("resetPassword", StatusFault(200, "")));
  EXPECT_EQ(ErrorOf(auth_->ConfirmPasswordReset("code", "new-pw-22")), 0);
  ASSERT_TRUE(emulator_.InjectFault("getOobConfirmationCode", StatusFault(200, "")));
  EXPECT_EQ(ErrorOf(auth_->SendSignInLinkToEmail("dee@example.com", LinkSettings())), 0);
}

// Applies two codes of the signed-in account in turn, a verification and a change of address, and
// checks after each that the user, the listeners and the stored copy agree.
TEST_F(EmailActionsTest, ApplyingTheSignedInUsersCodesUpdatesNotifiesAndStores) {
  const std::string uid = CreateUser("eve@example.com", kPassword);
  const User user = auth_->CurrentUser();
  ASSERT_FALSE(user.is_email_verified());
  // Taken before the code is applied, to compare with the value afterwards.
  const UserMetadata metadata = user.metadata();
  ASSERT_EQ(ErrorOf(user.SendEmailVerification()), 0);
  const std::string verify = Mail("VERIFY_EMAIL", "eve@example.com").code;
  StateCounter states;
  TokenCounter tokens;
  auth_->AddAuthStateListener(&states);
  auth_->AddIdTokenListener(&tokens);
  // Absorbs the call each listener gets when it is added, so the counts below start from a known
  // one.
  ASSERT_TRUE(states.AwaitCalls(1) && tokens.AwaitCalls(1));

  ASSERT_EQ(ErrorOf(auth_->ApplyActionCode(verify.c_str())), 0);
  EXPECT_EQ(auth_->ApplyActionCodeLastResult().error(), 0);
  EXPECT_TRUE(user.is_email_verified());
  EXPECT_EQ(user.uid(), uid);
  EXPECT_EQ(user.email(), "eve@example.com");
  // What the answer does not carry stays as it was.
  EXPECT_EQ(user.metadata().creation_timestamp, metadata.creation_timestamp);
  // Guards the index on the next line, which must not be reached with an empty list.
  ASSERT_FALSE(user.provider_data().empty());
  EXPECT_EQ(user.provider_data()[0].provider_id(), kEmailPasswordProviderId);
  // The same user with new details: the token listeners hear of it before the future
  // completes, the auth state is unchanged.
  EXPECT_EQ(tokens.calls(), 2);
  EXPECT_EQ(states.calls(), 1);
  // Reads the persisted copy, so an update made in memory alone would fail here.
  std::optional<StoredUser> stored = StoredTestUser();
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->record.is_email_verified);

  // Spent: refused, and nobody is told.
  EXPECT_EQ(ErrorOf(auth_->ApplyActionCode(verify.c_str())), kAuthErrorInvalidActionCode);
  EXPECT_EQ(tokens.calls(), 2);

  // A change of address moves the user to the new one.
  ASSERT_EQ(ErrorOf(user.VerifyBeforeUpdateEmail("eve@new.example")), 0);
  // Looked up by the old address because the mail is recorded under the one the account had when
  // the change was asked for.
  const std::string change = Mail("VERIFY_AND_CHANGE_EMAIL", "eve@example.com").code;
  ASSERT_EQ(ErrorOf(auth_->ApplyActionCode(change.c_str())), 0);
  EXPECT_EQ(user.email(), "eve@new.example");
  EXPECT_TRUE(user.is_email_verified());
  // One call from registration, one from the verification and one from the change of address make
  // three. The refused second use of the code added none.
  EXPECT_EQ(tokens.calls(), 3);
  EXPECT_EQ(states.calls(), 1);
  stored = StoredTestUser();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->record.email, "eve@new.example");
  auth_->RemoveAuthStateListener(&states);
  auth_->RemoveIdTokenListener(&tokens);
}

// Two accounts each have an unused verification code. The first account's code is applied while
// the second is signed in, then the second's own code is applied after signing out.
TEST_F(EmailActionsTest, AnotherAccountsCodeLeavesTheSignedInUserAlone) {
  const std::string fay = CreateUser("fay@example.com", kPassword);
  ASSERT_EQ(ErrorOf(auth_->CurrentUser().SendEmailVerification()), 0);
  // Has to be obtained before the next account is created: SendEmailVerification acts on the
  // current user, and CreateUser replaces that user.
  const std::string fays_code = Mail("VERIFY_EMAIL", "fay@example.com").code;
  const std::string gus = CreateUser("gus@example.com", kPassword);
  ASSERT_EQ(ErrorOf(auth_->CurrentUser().SendEmailVerification()), 0);
  const std::string gus_code = Mail("VERIFY_EMAIL", "gus@example.com").code;
  StateCounter states;
  TokenCounter tokens;
  auth_->AddAuthStateListener(&states);
  auth_->AddIdTokenListener(&tokens);
  ASSERT_TRUE(states.AwaitCalls(1) && tokens.AwaitCalls(1));
  // A snapshot to compare with after the code is applied, since the point is that nothing in the
  // local record moves.
  const UserRecord before = Record();

  ASSERT_EQ(ErrorOf(auth_->ApplyActionCode(fays_code.c_str())), 0);
  EXPECT_TRUE(AccountVerified(fay));  // the code did its work on its own account
  const UserRecord after = Record();
  EXPECT_EQ(after.uid, gus);
  EXPECT_EQ(after.email, before.email);
  EXPECT_FALSE(after.is_email_verified);
  // An unchanged token shows that the other account's answer did not refresh or replace the
  // session either.
  EXPECT_EQ(after.id_token, before.id_token);
  EXPECT_EQ(tokens.calls(), 1);
  EXPECT_EQ(states.calls(), 1);
  std::optional<StoredUser> stored = StoredTestUser();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->record.uid, gus);
  EXPECT_FALSE(stored->record.is_email_verified);

  // Nobody signed in: the code applies all the same and nobody comes back.
  auth_->SignOut();
  // AwaitCalls waits for that many further calls, not for a total. The registration call was
  // already consumed above, so 1 here means the call caused by signing out.
  ASSERT_TRUE(states.AwaitCalls(1) && tokens.AwaitCalls(1));
  ASSERT_EQ(ErrorOf(auth_->ApplyActionCode(gus_code.c_str())), 0);
  EXPECT_TRUE(AccountVerified(gus));
  EXPECT_FALSE(auth_->CurrentUser().is_valid());
  // Registration and sign-out account for both calls, so applying the code with nobody signed in
  // notified no one.
  EXPECT_EQ(tokens.calls(), 2);
  EXPECT_EQ(states.calls(), 2);
  EXPECT_FALSE(StoredTestUser().has_value());
  auth_->RemoveAuthStateListener(&states);
  auth_->RemoveIdTokenListener(&tokens);
}

// Whose user the answer changes is decided when it arrives: signed out meanwhile, nothing.
TEST_F(EmailActionsTest, AppliedCodeArrivingAfterSignOutChangesNothing) {
  auto transport = std::make_unique<HeldReplyTransport>();
  // Ownership moves to the platform on the next line, so this raw pointer is kept to control the
  // transport and is valid as long as the platform holds it.
  HeldReplyTransport* held = transport.get();
  data()->platform->set_transport(std::move(transport));
  const std::string uid = CreateUser("hal@example.com", kPassword);
  ASSERT_EQ(ErrorOf(auth_->CurrentUser().SendEmailVerification()), 0);
  const std::string code = Mail("VERIFY_EMAIL", "hal@example.com").code;
  TokenCounter tokens;
  auth_->AddIdTokenListener(&tokens);
  ASSERT_TRUE(tokens.AwaitCalls(1));

  // Armed after the account and its mail are ready, so the held reply is the one to
  // ApplyActionCode.
  held->HoldNext("/setAccountInfo");
  // Not awaited yet: the future cannot complete until the reply is released.
  const Future<void> applied = auth_->ApplyActionCode(code.c_str());
  // Makes the order certain: the request has gone out and its reply is being held before the
  // sign-out happens. Without it the sign-out could come before the request and the test would
  // cover a different case.
  ASSERT_TRUE(held->AwaitHeld());
  auth_->SignOut();
  // Lets the sign-out's own notification arrive first, so a third call later could come from
  // nothing but the late reply.
  ASSERT_TRUE(tokens.AwaitCalls(1));
  held->Release();
  // The operation still succeeds, because the code did its work on the server; the missing user
  // affects the local update alone.
  EXPECT_EQ(ErrorOf(applied), 0);
  EXPECT_TRUE(AccountVerified(uid));
  EXPECT_FALSE(auth_->CurrentUser().is_valid());
  EXPECT_EQ(tokens.calls(), 2);
  EXPECT_FALSE(StoredTestUser().has_value());
  auth_->RemoveIdTokenListener(&tokens);
}

// Takes links through sending, a wrong address, a first sign-in, reuse, wrapping in another link
// and expiry, all for one address so that the uid can be compared along the way.
TEST_F(EmailActionsTest, SignInByLink) {
  // Set before the mail is requested, because the language goes out with that request and is read
  // back as the mail's locale.
  auth_->SetLanguageCode("de");
  const Future<void> sent = auth_->SendSignInLinkToEmail("ida@example.com", LinkSettings());
  ASSERT_EQ(ErrorOf(sent), 0) << sent.error_message();
  EXPECT_EQ(auth_->SendSignInLinkToEmailLastResult().error(), 0);
  const OobCode mail = Mail("EMAIL_SIGNIN", "ida@example.com");
  EXPECT_EQ(mail.continue_url, "https://app.example/finish");
  EXPECT_EQ(mail.locale, "de");
  ASSERT_TRUE(Auth::IsSignInWithEmailLink(mail.link.c_str())) << mail.link;
  StateCounter states;
  auth_->AddAuthStateListener(&states);
  ASSERT_TRUE(states.AwaitCalls(1));

  // A link for another address neither signs in nor uses the code.
  EXPECT_EQ(ErrorOf(auth_->SignInWithEmailLink("other@example.com", mail.link.c_str())),
            kAuthErrorInvalidEmail);
  EXPECT_FALSE(auth_->CurrentUser().is_valid());

  // Succeeds with the link that was just refused for another address, which proves that the
  // refusal did not spend it.
  const Future<AuthResult> signed_in = auth_->SignInWithEmailLink("ida@example.com", mail.link.c_str());
  ASSERT_EQ(ErrorOf(signed_in), 0) << signed_in.error_message();
  const User user = signed_in.result()->user;
  const std::string uid = user.uid();
  EXPECT_FALSE(uid.empty());
  EXPECT_EQ(user.email(), "ida@example.com");
  EXPECT_TRUE(user.is_email_verified());  // from the account lookup
  EXPECT_FALSE(user.is_anonymous());
  EXPECT_EQ(auth_->SignInWithEmailLinkLastResult().result()->user.uid(), uid);
  // The call from registration plus one for the sign-in. The refused attempt before it caused
  // none.
  EXPECT_EQ(states.calls(), 2);
  ASSERT_TRUE(StoredTestUser().has_value());
  EXPECT_EQ(StoredTestUser()->record.uid, uid);

  // Used once.
  auth_->SignOut();
  EXPECT_EQ(ErrorOf(auth_->SignInWithEmailLink("ida@example.com", mail.link.c_str())),
            kAuthErrorInvalidActionCode);

  // Wrapped in another link, a link signs in the same account.
  const std::string nested = "https://go.example/?link=" + PercentEncode(MailLink("ida@example.com"));
  const Future<AuthResult> again = auth_->SignInWithEmailLink("ida@example.com", nested.c_str());
  ASSERT_EQ(ErrorOf(again), 0) << again.error_message();
  EXPECT_EQ(again.result()->user.uid(), uid);

  // An expired link fails and leaves the user in place.
  const std::string expiring = MailLink("ida@example.com");
  // Mail returns the newest matching code, which is the one inside the link just mailed, so that
  // link is the one expired.
  ASSERT_TRUE(emulator_.ExpireOobCode(Mail("EMAIL_SIGNIN", "ida@example.com").code));
  EXPECT_EQ(ErrorOf(auth_->SignInWithEmailLink("ida@example.com", expiring.c_str())),
            kAuthErrorExpiredActionCode);
  EXPECT_EQ(auth_->CurrentUser().uid(), uid);
  auth_->RemoveAuthStateListener(&states);
}

// These settings have a URL and the in-app flag, so they pass the local checks, and the refusals
// come from the emulator's answers translated into client errors.
TEST_F(EmailActionsTest, LinkMailsTheServiceRefuses) {
  ActionCodeSettings bad_url = LinkSettings();
  bad_url.url = "not a url";
  EXPECT_EQ(ErrorOf(auth_->SendSignInLinkToEmail("jo@example.com", bad_url)),
            kAuthErrorInvalidContinueUri);
  EXPECT_EQ(ErrorOf(auth_->SendSignInLinkToEmail("no-at-sign", LinkSettings())), kAuthErrorInvalidEmail);
  // Disabled after the first two cases; otherwise their errors could be blamed on the method being
  // off.
  emulator_.SetSignInMethodEnabled("emailLink", false);
  EXPECT_EQ(ErrorOf(auth_->SendSignInLinkToEmail("jo@example.com", LinkSettings())),
            kAuthErrorOperationNotAllowed);
  // A refused request must not leave a mail behind.
  EXPECT_TRUE(emulator_.OobCodes().empty());
}

TEST_F(EmailActionsTest, EmailLinkCredentialSignsIn) {
  // The address has no account yet, so this sign-in also creates one; its uid is the reference for
  // the second sign-in.
  const Future<User> first =
      auth_->SignInWithCredential(GetEmailLinkCredential("kim@example.com", MailLink("kim@example.com").c_str()));
  ASSERT_EQ(ErrorOf(first), 0) << first.error_message();
  const std::string uid = first.result()->uid();
  EXPECT_EQ(first.result()->email(), "kim@example.com");
  auth_->SignOut();
  // Needs a newly mailed link, as the first was spent. The matching uid below shows that the
  // address leads back to the same account through either credential call.
  const Future<AuthResult> second = auth_->SignInAndRetrieveDataWithCredential(
      GetEmailLinkCredential("kim@example.com", MailLink("kim@example.com").c_str()));
  ASSERT_EQ(ErrorOf(second), 0) << second.error_message();
  EXPECT_EQ(second.result()->user.uid(), uid);
  EXPECT_EQ(auth_->CurrentUser().uid(), uid);
}

// An anonymous user first meets two refused links and then a good one. Linking must keep the uid
// while turning the anonymous account into one with an address.
TEST_F(EmailActionsTest, LinkAnAddressByLinkToTheSignedInUser) {
  // Exists solely to own the address, so that linking it to another user has something to collide
  // with.
  CreateUser("taken@example.com", kPassword);
  auth_->SignOut();
  ASSERT_EQ(ErrorOf(auth_->SignInAnonymously()), 0);
  const User user = auth_->CurrentUser();
  const std::string uid = user.uid();
  ASSERT_TRUE(user.is_anonymous());
  TokenCounter tokens;
  auth_->AddIdTokenListener(&tokens);
  ASSERT_TRUE(tokens.AwaitCalls(1));

  // The address belongs to another account, or the link has expired: refused, and the user
  // stays signed in as it was.
  EXPECT_EQ(ErrorOf(user.LinkWithCredential(
                GetEmailLinkCredential("taken@example.com", MailLink("taken@example.com").c_str()))),
            kAuthErrorEmailAlreadyInUse);
  const std::string expiring = MailLink("lee@example.com");
  ASSERT_TRUE(emulator_.ExpireOobCode(Mail("EMAIL_SIGNIN", "lee@example.com").code));
  EXPECT_EQ(ErrorOf(user.LinkWithCredential(GetEmailLinkCredential("lee@example.com", expiring.c_str()))),
            kAuthErrorExpiredActionCode);
  EXPECT_EQ(user.uid(), uid);
  EXPECT_TRUE(user.is_anonymous());
  // Neither refusal may tell the token listeners anything, so the registration call is still the
  // only one.
  EXPECT_EQ(tokens.calls(), 1);

  const Future<AuthResult> linked =
      user.LinkWithCredential(GetEmailLinkCredential("lee@example.com", MailLink("lee@example.com").c_str()));
  ASSERT_EQ(ErrorOf(linked), 0) << linked.error_message();
  EXPECT_EQ(linked.result()->user.uid(), uid);
  EXPECT_EQ(user.uid(), uid);
  EXPECT_EQ(user.email(), "lee@example.com");
  EXPECT_TRUE(user.is_email_verified());
  EXPECT_FALSE(user.is_anonymous());
  // Exactly one provider: linking by e-mail link shows up as the "password" provider and not as a
  // second entry under the link method's name.
  ASSERT_EQ(user.provider_data().size(), 1u);
  EXPECT_EQ(user.provider_data()[0].provider_id(), kEmailPasswordProviderId);
  EXPECT_EQ(tokens.calls(), 2);  // the linked account's new tokens
  std::optional<StoredUser> stored = StoredTestUser();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->record.email, "lee@example.com");

  // The address is the account's "password" provider now: another link is refused unsent.
  const std::string more = MailLink("lee@example.com");
  // Read after the mail has been sent and limited to the sign-in endpoint, so an unchanged count
  // means that the link itself was not submitted.
  const std::size_t before = emulator_.RequestCount("emailLinkSignin");
  EXPECT_EQ(ErrorOf(user.LinkWithCredential(GetEmailLinkCredential("lee@example.com", more.c_str()))),
            kAuthErrorProviderAlreadyLinked);
  EXPECT_EQ(emulator_.RequestCount("emailLinkSignin"), before);
  auth_->RemoveIdTokenListener(&tokens);
}

TEST_F(EmailActionsTest, ReauthenticateByLinkOnlyAsTheSameUser) {
  CreateUser("other@example.com", kPassword);
  // Created second so that this account is the one left signed in; the first exists to supply a
  // valid link for somebody else.
  const std::string uid = CreateUser("self@example.com", kPassword);
  const User user = auth_->CurrentUser();

  // Both reauthentication calls get a link of their own, because the first use spends a link.
  const Future<AuthResult> again = user.ReauthenticateAndRetrieveData(
      GetEmailLinkCredential("self@example.com", MailLink("self@example.com").c_str()));
  ASSERT_EQ(ErrorOf(again), 0) << again.error_message();
  EXPECT_EQ(again.result()->user.uid(), uid);
  EXPECT_EQ(ErrorOf(user.Reauthenticate(
                GetEmailLinkCredential("self@example.com", MailLink("self@example.com").c_str()))),
            0);

  // The link is good and belongs to a real account, so the refusal comes from the uid that differs
  // and not from the code. The current user must not be swapped for the other one.
  EXPECT_EQ(ErrorOf(user.Reauthenticate(
                GetEmailLinkCredential("other@example.com", MailLink("other@example.com").c_str()))),
            kAuthErrorUserMismatch);
  EXPECT_EQ(user.uid(), uid);
  const std::string expiring = MailLink("self@example.com");
  ASSERT_TRUE(emulator_.ExpireOobCode(Mail("EMAIL_SIGNIN", "self@example.com").code));
  EXPECT_EQ(ErrorOf(user.Reauthenticate(GetEmailLinkCredential("self@example.com", expiring.c_str()))),
            kAuthErrorExpiredActionCode);
  EXPECT_EQ(user.uid(), uid);

  const std::size_t before = emulator_.RequestCount("emailLinkSignin");
  // The link has the right mode but no code, so it fails the local check, and the unchanged count
  // shows that reauthentication makes this check before sending.
  EXPECT_EQ(ErrorOf(user.Reauthenticate(
                GetEmailLinkCredential("self@example.com", "https://a.example/?mode=signIn"))),
            kAuthErrorInvalidActionCode);
  EXPECT_EQ(emulator_.RequestCount("emailLinkSignin"), before);
  // After all the refusals the handle taken at the start still refers to a signed-in user.
  EXPECT_TRUE(user.is_valid());
}

}  // namespace
}  // namespace nimbus::auth::testing
