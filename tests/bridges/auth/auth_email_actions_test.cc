// Mailed action codes and e-mail sign-in links end to end: UI-side calls through the engine
// stand-in, the auth client, and the identity emulator, which keeps the mails it would send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridges/auth/action_code_messages.h"
#include "bridges/auth/credential_messages.h"
#include "tests/bridges/auth/auth_bridge_fixture.h"

namespace nimbus_auth_windows::testing {
namespace {

// Follows mailed codes through their life: a channel call makes the emulator record a mail, the
// test reads the code or link from it, and another channel call spends it. Replies are awaited
// before the mail is read, so the mail is already there. Creating a user also signs it in, which
// the user API calls rely on since they act on the app's current user. Events are collected in a
// buffer shared by the reads of both listener channels, whose names end in the app's name.
const std::string kStateChannel = "nimbus_auth_plugin/auth-state/main";
const std::string kTokenChannel = "nimbus_auth_plugin/id-token/main";
const EncodableValue kNull;
// An operation without a result replies with one null element, so comparing with this rejects both
// an unexpected value and a three-element error.
const EncodableValue kDone = List({kNull});

// The default is true because a sign-in link with false is refused as "invalid-continue-uri",
// which a case below checks.
EncodableValue LinkSettings(bool handle_in_app = true) {
  return Custom(BridgeActionCodeSettings("https://velmora.example/finish", handle_in_app, false));
}

class AuthEmailActionsTest : public AuthBridgeTest {
 protected:
  // The newest code mailed to `email` for `type` (fails the test when there is none).
  velmora::emulator::OobCode Mail(const std::string& type, const std::string& email) {
    // Later matches overwrite earlier ones, so this relies on the emulator listing codes in the
    // order they were issued. After two password resets for one address, the second code is
    // returned.
    velmora::emulator::OobCode newest;
    for (const auto& code : emulator_.OobCodes()) {
      if (code.request_type == type && code.email == email) newest = code;
    }
    // Does not stop the test: the caller goes on with an empty code, and its later checks fail as
    // well.
    EXPECT_FALSE(newest.code.empty()) << "no " << type << " mail to " << email;
    return newest;
  }

  // The new user becomes the app's current user, replacing an earlier one. Returns the uid so that
  // tests can tell whether an account was kept or replaced.
  std::string CreateUser(const std::string& email, const std::string& password) {
    auto credential = Record<BridgeUserCredential>(
        Call(kHost + "createUserWithEmailAndPassword", List({App("main"), Text(email), Text(password)})));
    return credential.user()->user_info().uid();
  }

  // Puts the app in front, so callers list just the remaining arguments. It covers the host API;
  // user API calls go through Call and name the app themselves.
  EncodableValue Host(const std::string& method, EncodableList args) {
    args.insert(args.begin(), App("main"));
    return Call(kHost + method, List(std::move(args)));
  }

  // The operation and both addresses of a checkActionCode reply ("-" for an absent one).
  std::string CheckedCode(const std::string& code) {
    const auto info = Record<BridgeActionCodeInfo>(Host("checkActionCode", {Text(code)}));
    const auto& data = info.data();
    return std::to_string(info.operation()) + " " + data.email().value_or("-") + " " +
           data.previous_email().value_or("-");
  }

  // TakeEvents moves all new messages in here and removes only those of the channel asked for.
  // Keeping it across calls means that reading one channel does not lose the events of the other.
  std::vector<tessera_driver::HostMessage> messages_;
};

TEST_F(AuthEmailActionsTest, PasswordResetFromMailToNewPassword) {
  CreateUser("ann@example.com", "old-secret-1");
  // The reset is requested with nobody signed in; the address alone selects the account.
  Host("signOut", {});
  ASSERT_EQ(Host("sendPasswordResetEmail", {Text("ann@example.com"), kNull}), kDone);
  const std::string code = Mail("PASSWORD_RESET", "ann@example.com").code;

  // Looking at the code does not use it.
  EXPECT_EQ(Host("verifyPasswordResetCode", {Text(code)}), List({Text("ann@example.com")}));
  // Also shows that the verify call above left the code usable.
  EXPECT_EQ(CheckedCode(code), "1 ann@example.com -");
  // On the wire the operation is a 32-bit integer: [info(129) [1, data(130) [...]]].
  const std::vector<uint8_t> bytes = velmora::testing::SendBytes(
      kHost + "checkActionCode", *AuthHostApiCodec().EncodeMessage(List({App("main"), Text(code)})));
  // The integer's four bytes are stored lowest first, so 01 00 00 00 is the operation 1 seen
  // above.
  const std::vector<uint8_t> head = {0x0C, 0x01, 129, 0x0C, 0x02, 0x03, 0x01, 0x00, 0x00, 0x00, 130};
  // Must stop here on a short reply, or the range taken below would run past the end.
  ASSERT_GE(bytes.size(), head.size());
  // Compares the start alone; the addresses follow it.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + head.size()), head);
  // The first call that spends the code.
  EXPECT_EQ(Host("confirmPasswordReset", {Text(code), Text("new-secret-2")}), kDone);

  // The code is spent; only the new password signs in.
  EXPECT_EQ(ErrorCode(Host("confirmPasswordReset", {Text(code), Text("new-secret-3")})), "invalid-action-code");
  EXPECT_EQ(ErrorCode(Host("verifyPasswordResetCode", {Text(code)})), "invalid-action-code");
  // The account is still found; it is the old password that no longer fits.
  EXPECT_EQ(ErrorCode(Host("signInWithEmailAndPassword", {Text("ann@example.com"), Text("old-secret-1")})),
            "wrong-password");
  // ErrorCode gives "(success)" for a reply that does not have three elements.
  EXPECT_EQ(ErrorCode(Host("signInWithEmailAndPassword", {Text("ann@example.com"), Text("new-secret-2")})),
            "(success)");
}

TEST_F(AuthEmailActionsTest, CodesThatCannotBeUsed) {
  CreateUser("bo@example.com", "secret-1");
  // Takes no address, because the mail goes to the current user.
  ASSERT_EQ(Call(kUser + "sendEmailVerification", List({App("main"), kNull})), kDone);
  const std::string verify = Mail("VERIFY_EMAIL", "bo@example.com").code;
  ASSERT_EQ(Host("sendPasswordResetEmail", {Text("bo@example.com"), kNull}), kDone);
  // Read before the next reset is requested, since Mail would then return the newer code.
  const std::string reset = Mail("PASSWORD_RESET", "bo@example.com").code;
  ASSERT_EQ(Host("sendPasswordResetEmail", {Text("bo@example.com"), kNull}), kDone);
  const std::string expired = Mail("PASSWORD_RESET", "bo@example.com").code;
  // Expires the second reset code and leaves the first one valid for the cases below.
  ASSERT_TRUE(emulator_.ExpireOobCode(expired));

  struct Case {
    std::string method;
    EncodableList args;
    std::string code;
  };
  // The weak-password case has to be refused for its password alone, so it uses the reset code
  // that is neither expired nor spent.
  const Case cases[] = {
      // A code of another kind.
      {"verifyPasswordResetCode", {Text(verify)}, "invalid-action-code"},
      {"confirmPasswordReset", {Text(verify), Text("new-secret-2")}, "invalid-action-code"},
      {"applyActionCode", {Text(reset)}, "invalid-action-code"},
      // Past its hour.
      {"verifyPasswordResetCode", {Text(expired)}, "expired-action-code"},
      {"confirmPasswordReset", {Text(expired), Text("new-secret-2")}, "expired-action-code"},
      {"checkActionCode", {Text(expired)}, "expired-action-code"},
      // Never issued, or empty.
      {"checkActionCode", {Text("no-such-code")}, "invalid-action-code"},
      {"applyActionCode", {Text("")}, "invalid-action-code"},
      // A weak password leaves the code usable.
      {"confirmPasswordReset", {Text(reset), Text("123")}, "weak-password"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorCode(Host(c.method, c.args)), c.code) << c.method;
  // Succeeds with the code that was refused twice in the table, for the wrong operation and for
  // the weak password, so a failed attempt does not spend it.
  EXPECT_EQ(Host("confirmPasswordReset", {Text(reset), Text("new-secret-2")}), kDone);
}

TEST_F(AuthEmailActionsTest, ApplyingTheSignedInUsersVerificationUpdatesUserAndListeners) {
  const std::string uid = CreateUser("cy@example.com", "secret-1");
  ASSERT_EQ(Call(kUser + "sendEmailVerification", List({App("main"), kNull})), kDone);
  const std::string code = Mail("VERIFY_EMAIL", "cy@example.com").code;
  EXPECT_EQ(CheckedCode(code), "2 cy@example.com -");

  // Registering comes first, as it sets up the event channels that the loop below listens on.
  for (const char* method : {"registerAuthStateListener", "registerIdTokenListener"}) Host(method, {});
  for (const std::string& channel : {kStateChannel, kTokenChannel}) {
    ASSERT_EQ(tessera_driver::Listen(channel).Wait(), tessera_driver::ReplyStatus::kReplied);
    // Takes the initial event out of the way, so the counts after applying the code start from
    // zero.
    ASSERT_EQ(TakeEvents(channel, &messages_).size(), 1u);  // the current user, at once
  }

  // The code belongs to the signed-in user, so the client has to refresh that user as part of this
  // call.
  ASSERT_EQ(Host("applyActionCode", {Text(code)}), kDone);
  // The same user with new details: an ID-token event that says so, no auth-state event.
  EXPECT_TRUE(TakeEvents(kStateChannel, &messages_).empty());
  // The read of the auth-state channel may already have taken this event from the driver; it is
  // then found in messages_.
  std::vector<EncodableValue> token = TakeEvents(kTokenChannel, &messages_);
  ASSERT_EQ(token.size(), 1u);
  // Event payloads hold plain nested lists instead of typed records: the map's "user" is a list
  // whose first element is the user info, and that list starts with the uid.
  const auto& info = token[0].Get<EncodableMap>().at(Text("user")).Get<EncodableList>().at(0).Get<EncodableList>();
  EXPECT_EQ(info.at(0), Text(uid));
  const auto details = Record<BridgeUserDetails>(Call(kUser + "reload", List({App("main")})));
  EXPECT_TRUE(details.user_info().is_email_verified());
  // The successful call spent the code.
  EXPECT_EQ(ErrorCode(Host("applyActionCode", {Text(code)})), "invalid-action-code");
}

TEST_F(AuthEmailActionsTest, AnotherAccountsCodeLeavesTheSignedInUserAlone) {
  CreateUser("dee@example.com", "secret-1");
  ASSERT_EQ(Call(kUser + "sendEmailVerification", List({App("main"), kNull})), kDone);
  const std::string code = Mail("VERIFY_EMAIL", "dee@example.com").code;
  // Creating the second account makes it the current user, while the code still belongs to the
  // first.
  const std::string other = CreateUser("eve@example.com", "secret-1");

  Host("registerIdTokenListener", {});
  ASSERT_EQ(tessera_driver::Listen(kTokenChannel).Wait(), tessera_driver::ReplyStatus::kReplied);
  // Discards the initial event, so that an event found after applying the code would be a new one.
  TakeEvents(kTokenChannel, &messages_);
  // Succeeds although another user is signed in: the code itself identifies the account.
  ASSERT_EQ(Host("applyActionCode", {Text(code)}), kDone);
  EXPECT_TRUE(TakeEvents(kTokenChannel, &messages_).empty());
  // Reloading fetches the current user's details, which must still be the second account's and
  // unverified.
  const auto details = Record<BridgeUserDetails>(Call(kUser + "reload", List({App("main")})));
  EXPECT_EQ(details.user_info().uid(), other);
  EXPECT_FALSE(details.user_info().is_email_verified());
}

TEST_F(AuthEmailActionsTest, ChangeOfAddressNamesBothAddresses) {
  CreateUser("fay@example.com", "secret-1");
  ASSERT_EQ(Call(kUser + "verifyBeforeUpdateEmail", List({App("main"), Text("fay@new.example"), kNull})), kDone);
  // The emulator files this mail under the old address, while the code's info gives the new one as
  // the email and the old one as the previous email.
  const velmora::emulator::OobCode mail = Mail("VERIFY_AND_CHANGE_EMAIL", "fay@example.com");
  EXPECT_EQ(CheckedCode(mail.code), "5 fay@new.example fay@example.com");
  ASSERT_EQ(Host("applyActionCode", {Text(mail.code)}), kDone);
  // One applied code both changes the address and marks it verified.
  const auto details = Record<BridgeUserDetails>(Call(kUser + "reload", List({App("main")})));
  EXPECT_EQ(details.user_info().email(), "fay@new.example");
  EXPECT_TRUE(details.user_info().is_email_verified());
}

TEST_F(AuthEmailActionsTest, SignInByLink) {
  // No account is created for this address beforehand; signing in with the link makes one.
  ASSERT_EQ(Host("sendSignInLinkToEmail", {Text("gil@example.com"), LinkSettings()}), kDone);
  const velmora::emulator::OobCode mail = Mail("EMAIL_SIGNIN", "gil@example.com");
  EXPECT_EQ(mail.continue_url, "https://velmora.example/finish");
  EXPECT_EQ(CheckedCode(mail.code), "4 gil@example.com -");

  // A link for another address does not sign in, and does not spend the code.
  EXPECT_EQ(ErrorCode(Host("signInWithEmailLink", {Text("other@example.com"), Text(mail.link)})), "invalid-email");

  // The argument is the whole link from the mail, from which the client takes the code.
  auto credential = Record<BridgeUserCredential>(Host("signInWithEmailLink", {Text("gil@example.com"), Text(mail.link)}));
  EXPECT_EQ(credential.user()->user_info().email(), "gil@example.com");
  // Opening the mailed link proves ownership of the address, so no separate verification is
  // needed.
  EXPECT_TRUE(credential.user()->user_info().is_email_verified());
  EXPECT_FALSE(credential.user()->user_info().is_anonymous());
  EXPECT_EQ(ErrorCode(Host("signInWithEmailLink", {Text("gil@example.com"), Text(mail.link)})),
            "invalid-action-code");
}

TEST_F(AuthEmailActionsTest, LinksAndSettingsRefusedBeforeAnyRequest) {
  struct Case {
    std::string method;
    EncodableList args;
    std::string code;
  };
  // The links fail for a missing code, for a mode other than signIn or for not being a link at
  // all. The settings fail for not being handled in the app or for their missing continue URL.
  const Case cases[] = {
      {"signInWithEmailLink", {Text("h@example.com"), Text("https://x.example/?mode=signIn")}, "invalid-action-code"},
      {"signInWithEmailLink", {Text("h@example.com"), Text("https://x.example/?mode=resetPassword&oobCode=c")},
       "invalid-action-code"},
      {"signInWithEmailLink", {Text("h@example.com"), Text("not a link")}, "invalid-action-code"},
      {"signInWithEmailLink", {Text(""), Text("https://x.example/?mode=signIn&oobCode=c")}, "missing-email"},
      {"sendSignInLinkToEmail", {Text("h@example.com"), LinkSettings(false)}, "invalid-continue-uri"},
      {"sendSignInLinkToEmail", {Text("h@example.com"), Custom(BridgeActionCodeSettings("", true, false))},
       "missing-continue-uri"},
      {"sendSignInLinkToEmail", {Text(""), LinkSettings()}, "missing-email"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorCode(Host(c.method, c.args)), c.code) << c.method;
  // Counts cannot be negative, so a zero sum means neither endpoint was called and the client
  // refused the cases by itself.
  EXPECT_EQ(emulator_.RequestCount("emailLinkSignin") + emulator_.RequestCount("getOobConfirmationCode"), 0u);
}

TEST_F(AuthEmailActionsTest, EmailLinkCredentialSignsInLinksAndReauthenticates) {
  // Builds the map form of a credential. The whole link travels in "secret", the field a password
  // credential would use for its password.
  auto LinkCredential = [](const std::string& email, const std::string& link) {
    return EncodableValue(EncodableMap{{Text("signInMethod"), Text("emailLink")},
                                       {Text("email"), Text(email)},
                                       {Text("secret"), Text(link)}});
  };
  // Each use below needs a newly mailed link, because a successful sign-in spends the code in it.
  auto MailLink = [&](const std::string& email) {
    EXPECT_EQ(Host("sendSignInLinkToEmail", {Text(email), LinkSettings()}), kDone);
    return Mail("EMAIL_SIGNIN", email).link;
  };

  // An anonymous user keeps its uid when the address is linked to it.
  const std::string uid =
      Record<BridgeUserCredential>(Host("signInAnonymously", {})).user()->user_info().uid();
  auto linked = Record<BridgeUserCredential>(
      Call(kUser + "linkWithCredential", List({App("main"), LinkCredential("ida@example.com", MailLink("ida@example.com"))})));
  EXPECT_EQ(linked.user()->user_info().uid(), uid);
  EXPECT_EQ(linked.user()->user_info().email(), "ida@example.com");
  EXPECT_FALSE(linked.user()->user_info().is_anonymous());

  // Repeats the proof for the account just linked, and must come back with the same uid.
  auto again = Record<BridgeUserCredential>(Call(
      kUser + "reauthenticateWithCredential",
      List({App("main"), LinkCredential("ida@example.com", MailLink("ida@example.com"))})));
  EXPECT_EQ(again.user()->user_info().uid(), uid);

  // Without a current user, the next sign-in has to find the account by its address.
  Host("signOut", {});
  auto signed_in = Record<BridgeUserCredential>(
      Host("signInWithCredential", {LinkCredential("ida@example.com", MailLink("ida@example.com"))}));
  // The uid of the former anonymous user shows that the linked account was found and no new one
  // was made.
  EXPECT_EQ(signed_in.user()->user_info().uid(), uid);
}

}  // namespace
}  // namespace nimbus_auth_windows::testing
