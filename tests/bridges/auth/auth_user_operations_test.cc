// User operations through the auth bridge, end to end against the identity emulator.
#include <gtest/gtest.h>

#include <string>

#include "bridges/auth/action_code_messages.h"
#include "bridges/auth/credential_messages.h"
#include "bridges/auth/request_messages.h"
#include "bridges/auth/user_messages.h"
#include "nimbus/auth/provider_ids.h"
#include "tests/bridges/auth/auth_bridge_fixture.h"

namespace nimbus_auth_windows::testing {
namespace {

// Signs a user in by creating an account, sends calls on the user channel, and compares the
// replies with the auth client's state and with the accounts and mail codes held by the emulator.
// A user operation names an app and acts on whoever is signed in there, so CreateUser has to come
// first, except where the missing user is the point. Profile builds the update record,
// UpdateProfile sends it for "main", and EmulatorDisplayName checks the stored account without
// going through the client. A "second" app gives some tests an independent client.
class AuthUserOperationsTest : public AuthBridgeTest {
 protected:
  // The new account stays signed in on the given app, which the later user calls depend on. The
  // returned uid lets a test recognise the account after its e-mail or name has changed.
  std::string CreateUser(const std::string& app, const std::string& email, const std::string& password) {
    EncodableValue reply =
        Call(kHost + "createUserWithEmailAndPassword", List({App(app), Text(email), Text(password)}));
    return Record<BridgeUserCredential>(reply).user()->user_info().uid();
  }
  static BridgeUserProfile Profile(std::optional<std::string> name, bool name_changed,
                                   std::optional<std::string> photo, bool photo_changed) {
    BridgeUserProfile profile(name_changed, photo_changed);
    profile.set_display_name(std::move(name));
    profile.set_photo_url(std::move(photo));
    return profile;
  }
  // Fixed to "main"; a profile change for another app has to send the call itself.
  BridgeUserDetails UpdateProfile(const BridgeUserProfile& profile) {
    return Record<BridgeUserDetails>(Call(kUser + "updateProfile", List({App("main"), Custom(profile)})));
  }
  std::string EmulatorDisplayName(const std::string& uid) {
    for (const auto& account : emulator_.ListAccounts()) {
      if (account.uid == uid) return account.display_name;
    }
    // Differs from the empty string on purpose: an account whose name was removed gives "", a
    // deleted account gives this text.
    return "(no account)";
  }
};

// The client gives no future to complete when nobody is signed in; the UI side
// still gets an answer.
TEST_F(AuthUserOperationsTest, NobodySignedInIsAnsweredNotLeftHanging) {
  const EncodableValue app = App("main");
  // The arguments are well formed throughout, so the missing user is the one reason left for the
  // error.
  const std::pair<std::string, EncodableValue> calls[] = {
      {kUser + "delete", List({app})},
      {kUser + "getIdToken", List({app, EncodableValue(true)})},
      {kUser + "reload", List({app})},
      {kUser + "sendEmailVerification", List({app, EncodableValue()})},
      {kUser + "updateEmail", List({app, Text("x@example.com")})},
      {kUser + "updateProfile", List({app, Custom(Profile("n", true, std::nullopt, false))})},
      {kUser + "unlink", List({app, Text("password")})},
  };
  for (const auto& [channel, message] : calls) {
    EXPECT_EQ(Call(channel, message), Error("no-signed-in-user", Text("No user is signed in."))) << channel;
  }
}

TEST_F(AuthUserOperationsTest, TokenProfileAndReload) {
  const std::string uid = CreateUser("main", "fay@example.com", "secret-1");

  EncodableValue token = Call(kUser + "getIdToken", List({App("main"), EncodableValue(false)}));
  const auto& token_list = Record<BridgeIdTokenResult>(token).ToEncodableList();
  // The bridge fills in the token and leaves the other six fields null, but the record must still
  // have all seven, since the receiving side reads them by position.
  ASSERT_EQ(token_list.size(), 7u);
  EXPECT_FALSE(token_list[0].Get<std::string>().empty());
  for (size_t i = 1; i < token_list.size(); ++i) EXPECT_TRUE(token_list[i].IsNull()) << i;

  BridgeUserDetails named = UpdateProfile(Profile("Fay", true, "https://p", true));
  EXPECT_EQ(named.user_info().display_name(), "Fay");
  EXPECT_EQ(named.user_info().photo_url(), "https://p");
  // A flag that is not set leaves its attribute alone, whatever the text.
  BridgeUserDetails kept = UpdateProfile(Profile("Ignored", false, std::nullopt, false));
  EXPECT_EQ(kept.user_info().display_name(), "Fay");
  // Changed with no text removes the attribute.
  BridgeUserDetails removed = UpdateProfile(Profile(std::nullopt, true, "https://p", false));
  EXPECT_EQ(removed.user_info().display_name(), "");
  EXPECT_EQ(removed.user_info().photo_url(), "https://p");
  // Asks the emulator as well, so that a name cleared only in the client's copy would not pass.
  EXPECT_EQ(EmulatorDisplayName(uid), "");

  // Another app signed in as the same account changes it; reload shows the change.
  AddApp("second");
  // Same account, but a separate auth object with its own copy of the user.
  Call(kHost + "signInWithEmailAndPassword", List({App("second"), Text("fay@example.com"), Text("secret-1")}));
  Call(kUser + "updateProfile", List({App("second"), Custom(Profile("Elsewhere", true, std::nullopt, false))}));
  // "main" still holds the old, empty name although the account already has the new one. This is
  // what makes the reload below a real test: the name has to come from the server.
  EXPECT_EQ(AuthOf("main")->CurrentUser().display_name(), "");
  BridgeUserDetails reloaded = Record<BridgeUserDetails>(Call(kUser + "reload", List({App("main")})));
  EXPECT_EQ(reloaded.user_info().display_name(), "Elsewhere");
  EXPECT_EQ(reloaded.provider_data().size(), 1u);
}

TEST_F(AuthUserOperationsTest, EmailPasswordAndMails) {
  CreateUser("main", "gus@example.com", "secret-1");
  BridgeUserDetails email = Record<BridgeUserDetails>(Call(kUser + "updateEmail", List({App("main"), Text("gus2@example.com")})));
  EXPECT_EQ(email.user_info().email(), "gus2@example.com");
  // The decoded record is dropped; decoding it checks the shape of the reply. Whether the password
  // really changed is settled by the sign-in at the end.
  Record<BridgeUserDetails>(Call(kUser + "updatePassword", List({App("main"), Text("secret-2")})));

  EXPECT_EQ(Call(kUser + "sendEmailVerification", List({App("main"), EncodableValue()})), List({EncodableValue()}));
  ::testing::internal::CaptureStdout();
  // Settings are passed here to bring out the notice on standard output. The call must still
  // succeed and send its mail, which the counts below confirm.
  EncodableValue verify = Call(kUser + "verifyBeforeUpdateEmail",
                               List({App("main"), Text("gus3@example.com"),
                                     Custom(BridgeActionCodeSettings("https://x", false, false))}));
  // Log lines of the auth worker share standard output; the notice has no line end of its own.
  EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                "Nimbus C++ SDK does not support using `ActionCodeSettings` for `verifyBeforeUpdateEmail()` API "
                "currently"),
            std::string::npos);
  EXPECT_EQ(verify, List({EncodableValue()}));
  int verify_mails = 0, change_mails = 0;
  for (const auto& code : emulator_.OobCodes()) {
    verify_mails += code.request_type == "VERIFY_EMAIL";
    // The && binds tighter than +=, so a code counts only when both its type and its new address
    // match.
    change_mails += code.request_type == "VERIFY_AND_CHANGE_EMAIL" && code.new_email == "gus3@example.com";
  }
  EXPECT_EQ(verify_mails, 1);
  EXPECT_EQ(change_mails, 1);

  Call(kHost + "signOut", List({App("main")}));
  // Signs in with gus2, not gus3: the last change was only mailed for confirmation, so the earlier
  // address remains valid. The new password is tested by the same call.
  EncodableValue again = Call(kHost + "signInWithEmailAndPassword", List({App("main"), Text("gus2@example.com"), Text("secret-2")}));
  EXPECT_EQ(Record<BridgeUserCredential>(again).user()->user_info().email(), "gus2@example.com");
}

TEST_F(AuthUserOperationsTest, UnavailableAndRefusedOperationsAnswerTranslatedErrors) {
  CreateUser("main", "hal@example.com", "secret-1");
  struct Case {
    std::string channel;
    EncodableValue message;
    const char* code;
  };
  // Complete with both texts, so the map passes conversion and the refusal comes from the client,
  // unlike the bare map further down.
  EncodableMap phone{{Text("signInMethod"), Text("phone")}, {Text("verificationId"), Text("v")},
                     {Text("smsCode"), Text("1")}};
  // The GitHub provider was never linked to this account, hence its own code. The other three end
  // in the general "unknown-error".
  const Case cases[] = {
      {kUser + "unlink", List({App("main"), Text(nimbus::auth::kGitHubProviderId)}), "no-such-provider"},
      {kUser + "linkWithProvider", List({App("main"), Custom(BridgeSignInProvider(""))}), "unknown-error"},
      {kUser + "reauthenticateWithProvider", List({App("main"), Custom(BridgeSignInProvider(""))}), "unknown-error"},
      {kUser + "updatePhoneNumber", List({App("main"), EncodableValue(phone)}), "unknown-error"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorCode(Call(c.channel, c.message)), c.code) << c.channel;
  // The call is repeated because the loop looks at the code alone; here the client's message must
  // come through unchanged.
  EncodableValue phone_reply = Call(kUser + "updatePhoneNumber", List({App("main"), EncodableValue(phone)}));
  EXPECT_EQ(phone_reply.Get<EncodableList>()[1], Text("Phone Auth is not supported on desktop"));
  // A phone map without its texts is refused before the client is asked.
  EncodableMap bare{{Text("signInMethod"), Text("phone")}};
  EXPECT_EQ(Call(kUser + "updatePhoneNumber", List({App("main"), EncodableValue(bare)})),
            List({Text("bad variant access"), Text("Error"), EncodableValue()}));
}

// A function of the same name exists in the tests for the auth operations. Both stand in unnamed
// namespaces, so they do not clash when linked into one program.
EncodableValue CredentialMap(std::initializer_list<std::pair<const char*, const char*>> entries) {
  EncodableMap out;
  for (const auto& [key, value] : entries) out[Text(key)] = Text(value);
  return EncodableValue(out);
}

TEST_F(AuthUserOperationsTest, LinkUnlinkAndReauthenticate) {
  const EncodableValue github =
      CredentialMap({{"signInMethod", nimbus::auth::kGitHubProviderId}, {"accessToken", "opaque-access-token"}});
  const std::string uid = CreateUser("main", "jo@example.com", "secret-1");

  // Linking adds to the signed-in account instead of changing users: the uid stays, and the
  // provider entries go from one, the password, to two.
  auto linked = Record<BridgeUserCredential>(Call(kUser + "linkWithCredential", List({App("main"), github})));
  EXPECT_EQ(linked.user()->user_info().uid(), uid);
  EXPECT_EQ(linked.user()->provider_data().size(), 2u);
  // The same credential again. It is refused because the provider is already there, and the unlink
  // below still finds it linked.
  EXPECT_EQ(ErrorCode(Call(kUser + "linkWithCredential", List({App("main"), github}))), "provider-already-linked");
  EXPECT_EQ(Call(kUser + "linkWithCredential",
                 List({App("main"), CredentialMap({{"signInMethod", "emailLink"}})})),
            List({Text("bad variant access"), Text("Error"), EncodableValue()}));

  auto unlinked = Record<BridgeUserCredential>(Call(kUser + "unlink", List({App("main"), Text(nimbus::auth::kGitHubProviderId)})));
  EXPECT_EQ(unlinked.user()->provider_data().size(), 1u);

  // Re-authentication answers the current user only.
  auto again = Record<BridgeUserCredential>(Call(
      kUser + "reauthenticateWithCredential",
      List({App("main"),
            CredentialMap({{"signInMethod", "password"}, {"email", "jo@example.com"}, {"secret", "secret-1"}})})));
  EXPECT_EQ(again.user()->user_info().uid(), uid);
  // Here the provider entry is present, whereas signInWithCredential answers with an empty
  // provider list.
  EXPECT_EQ(again.user()->provider_data().size(), 1u);
  EXPECT_FALSE(again.additional_user_info().has_value());
  EXPECT_FALSE(again.credential().has_value());

  // Another account's credential leaves the current user signed in.
  AddApp("second");
  // Creating an account signs it in on the app used. On "main" this would replace the user whose
  // re-authentication is being tested.
  CreateUser("second", "kim@example.com", "secret-2");
  EncodableValue mismatch = Call(
      kUser + "reauthenticateWithCredential",
      List({App("main"),
            CredentialMap({{"signInMethod", "password"}, {"email", "kim@example.com"}, {"secret", "secret-2"}})}));
  // The e-mail and password are right for the other account, so the error is about whose
  // credential it is, not about a bad password.
  EXPECT_EQ(ErrorCode(mismatch), "user-mismatch");
  EXPECT_EQ(AuthOf("main")->CurrentUser().uid(), uid);
}

TEST_F(AuthUserOperationsTest, DeleteSignsOut) {
  // The uid is kept from before the deletion, as afterwards there is no current user to take it
  // from.
  const std::string uid = CreateUser("main", "ivy@example.com", "secret-1");
  EXPECT_EQ(Call(kUser + "delete", List({App("main")})), List({EncodableValue()}));
  EXPECT_FALSE(AuthOf("main")->CurrentUser().is_valid());
  // The client having no user would also be true after a plain sign-out. This check shows that the
  // account itself is gone.
  EXPECT_EQ(EmulatorDisplayName(uid), "(no account)");
}

}  // namespace
}  // namespace nimbus_auth_windows::testing
