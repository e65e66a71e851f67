// Auth bridge operations end to end: UI-side calls through the engine stand-in,
// the auth client, and the in-process identity emulator.
#include <gtest/gtest.h>

#include <string>

#include "bridges/auth/action_code_messages.h"
#include "bridges/auth/credential_messages.h"
#include "bridges/auth/request_messages.h"
#include "nimbus/auth/provider_ids.h"
#include "tests/bridges/auth/auth_bridge_fixture.h"
#include "tests/bridges/common/bridge_test_support.h"

namespace nimbus_auth_windows::testing {
namespace {

// An unsigned test token the emulator accepts as a custom token for "custom-user".
constexpr char kCustomToken[] = "e30.eyJ1aWQiOiJjdXN0b20tdXNlciJ9.sig";

// Builds the credential argument that the bridge receives as a plain map, with every key and value
// a text. The entries are assigned through operator[], so a repeated key keeps its last value.
// Leaving a key out is how the tests below make a map the conversion cannot use.
EncodableValue CredentialMap(std::initializer_list<std::pair<const char*, const char*>> entries) {
  EncodableMap map;
  for (const auto& [key, value] : entries) map[Text(key)] = Text(value);
  return EncodableValue(map);
}

using AuthOperationsTest = AuthBridgeTest;

// Follows one account through three calls and ties them together by its uid. The first reply is
// checked through the record getters, the later sign-in reply also as raw bytes, so a change in
// the record layout fails here even when encoder and decoder change together.
TEST_F(AuthOperationsTest, EmailAccountCreateSignOutSignIn) {
  EncodableValue created = Call(kHost + "createUserWithEmailAndPassword",
                                List({App("main"), Text("ann@example.com"), Text("secret-1")}));
  auto credential = Record<BridgeUserCredential>(created);
  // An assertion and not an expectation, because the next line reads through the optional user.
  ASSERT_TRUE(credential.user().has_value());
  const BridgeUserInfo& info = credential.user()->user_info();
  EXPECT_FALSE(info.uid().empty());
  EXPECT_EQ(info.email(), "ann@example.com");
  EXPECT_FALSE(info.is_anonymous());
  EXPECT_EQ(info.display_name(), "");  // always present, also when empty
  EXPECT_TRUE(info.creation_timestamp().has_value());
  EXPECT_FALSE(info.tenant_id().has_value());
  // A new account still reports is_new_user false; the credential stays absent.
  ASSERT_TRUE(credential.additional_user_info().has_value());
  EXPECT_FALSE(credential.additional_user_info()->is_new_user());
  EXPECT_TRUE(credential.additional_user_info()->profile().has_value());
  EXPECT_FALSE(credential.credential().has_value());
  // Guards the [0] on the next line; a missing entry ends the test instead of reading past the
  // list.
  ASSERT_EQ(credential.user()->provider_data().size(), 1u);
  const auto& provider = credential.user()->provider_data()[0].Get<EncodableMap>();
  EXPECT_EQ(provider.at(Text("providerId")), Text("password"));
  EXPECT_EQ(provider.at(Text("isEmailVerified")), EncodableValue(true));
  EXPECT_EQ(provider.at(Text("isAnonymous")), EncodableValue(false));
  // Three keys are read above, but the count covers the whole map: an added or dropped key fails
  // even when those three are right.
  EXPECT_EQ(provider.size(), 8u);

  // Sign-out answers before its handler returns.
  tessera_driver::Call sign_out =
      tessera_driver::Send(kHost + "signOut", *AuthHostApiCodec().EncodeMessage(List({App("main")})));
  // The status is read with no Wait() before it, so a reply that arrived later than the return
  // from Send would not pass.
  EXPECT_EQ(sign_out.status(), tessera_driver::ReplyStatus::kReplied);

  // On the wire: [credential [details [info (12) ...] ...] ...], each record behind its own type byte.
  tessera_driver::Call sign_in = tessera_driver::Send(
      kHost + "signInWithEmailAndPassword",
      *AuthHostApiCodec().EncodeMessage(List({App("main"), Text("ann@example.com"), Text("secret-1")})));
  ASSERT_EQ(sign_in.Wait(), tessera_driver::ReplyStatus::kReplied);
  const std::vector<uint8_t> bytes = sign_in.reply();
  // The last byte is the length of the uid from the first reply, so the expected prefix follows
  // whatever uid the emulator gave the account. The cast keeps one byte of that length.
  const std::vector<uint8_t> head{0x0C, 0x01, 141, 0x0C, 0x03, 142, 0x0C, 0x02, 143, 0x0C, 0x0C, 0x07,
                                  static_cast<uint8_t>(info.uid().size())};
  // Strictly greater, since the uid text has to follow the prefix. It also keeps begin() +
  // head.size() inside the reply on the next line.
  ASSERT_GT(bytes.size(), head.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + head.size()), head);
  auto again = Record<BridgeUserCredential>(*AuthHostApiCodec().DecodeMessage(bytes.data(), bytes.size()));
  EXPECT_EQ(again.user()->user_info().uid(), info.uid());

  // A successful reply is a list of one element. Here that element is itself a list, holding the
  // account's single sign-in method, hence the double nesting in the expected value.
  EncodableValue methods = Call(kHost + "fetchSignInMethodsForEmail", List({App("main"), Text("ann@example.com")}));
  EXPECT_EQ(methods, List({List({Text("password")})}));
}

TEST_F(AuthOperationsTest, AuthClientErrorsArriveTranslated) {
  // This account is what makes two of the cases below meaningful: the wrong password and the
  // address already taken. The address in the unknown e-mail case is never created.
  Call(kHost + "createUserWithEmailAndPassword", List({App("main"), Text("bo@example.com"), Text("secret-1")}));
  struct Case {
    const char* name;
    std::string channel;
    EncodableValue message;
    const char* code;
  };
  const Case cases[] = {
      {"wrong password", kHost + "signInWithEmailAndPassword",
       List({App("main"), Text("bo@example.com"), Text("nope")}), "wrong-password"},
      {"unknown e-mail", kHost + "signInWithEmailAndPassword",
       List({App("main"), Text("nobody@example.com"), Text("secret")}), "user-not-found"},
      {"taken e-mail", kHost + "createUserWithEmailAndPassword",
       List({App("main"), Text("bo@example.com"), Text("secret-2")}), "email-already-in-use"},
      {"malformed custom token", kHost + "signInWithCustomToken", List({App("main"), Text("not-a-token")}),
       "invalid-custom-token"},
      // A provider without an id: the client's 59 has no code of its own.
      {"provider sign-in", kHost + "signInWithProvider", List({App("main"), Custom(BridgeSignInProvider(""))}),
       "unknown-error"},
  };
  // An error reply is a list of code, message and details. The loop checks the code exactly, but
  // asks of the message only that it is not empty, and of the details that they are null.
  for (const Case& c : cases) {
    EncodableValue reply = Call(c.channel, c.message);
    // Stops at a wrong code, because a success reply has a single element and list[1] and list[2]
    // below would then be out of range.
    ASSERT_EQ(ErrorCode(reply), c.code) << c.name;
    const auto& list = reply.Get<EncodableList>();
    EXPECT_FALSE(list[1].Get<std::string>().empty()) << c.name;
    EXPECT_TRUE(list[2].IsNull()) << c.name;
  }
  // Pins one message word for word, which the loop above does not do.
  EncodableValue wrong = Call(kHost + "signInWithEmailAndPassword",
                              List({App("main"), Text("bo@example.com"), Text("nope")}));
  EXPECT_EQ(wrong, Error("wrong-password", Text("The password is invalid or the user does not have a password.")));
}

TEST_F(AuthOperationsTest, AnonymousAndCustomTokenSignIn) {
  auto anonymous = Record<BridgeUserCredential>(Call(kHost + "signInAnonymously", List({App("main")})));
  EXPECT_TRUE(anonymous.user()->user_info().is_anonymous());
  EXPECT_TRUE(anonymous.user()->provider_data().empty());

  // Sent while the anonymous user is still signed in, with no sign-out between. The uid must be
  // the one named by the token, not one carried over from the anonymous account.
  auto custom = Record<BridgeUserCredential>(Call(kHost + "signInWithCustomToken", List({App("main"), Text(kCustomToken)})));
  EXPECT_EQ(custom.user()->user_info().uid(), "custom-user");
  EXPECT_FALSE(custom.user()->user_info().is_anonymous());
}

TEST_F(AuthOperationsTest, CredentialSignIn) {
  Call(kHost + "createUserWithEmailAndPassword", List({App("main"), Text("cy@example.com"), Text("secret-1")}));
  // Creating the account also signs it in. Signing out first means the user in the next reply can
  // come only from the credential.
  Call(kHost + "signOut", List({App("main")}));

  // The credential sign-in answers the user only: no provider maps, nothing else.
  auto password = Record<BridgeUserCredential>(Call(
      kHost + "signInWithCredential",
      List({App("main"),
            CredentialMap({{"signInMethod", "password"}, {"email", "cy@example.com"}, {"secret", "secret-1"}})})));
  EXPECT_EQ(password.user()->user_info().email(), "cy@example.com");
  // The same kind of account has one provider entry in the reply to its creation, so the empty
  // list belongs to this call and not to the account.
  EXPECT_TRUE(password.user()->provider_data().empty());
  EXPECT_FALSE(password.additional_user_info().has_value());

  // For this provider an access token is enough. The same map without the token is refused in the
  // next test.
  auto federated = Record<BridgeUserCredential>(
      Call(kHost + "signInWithCredential",
           List({App("main"), CredentialMap({{"signInMethod", nimbus::auth::kGitHubProviderId},
                                             {"accessToken", "opaque-access-token"}})})));
  EXPECT_FALSE(federated.user()->user_info().uid().empty());
  EXPECT_NE(federated.user()->user_info().uid(), password.user()->user_info().uid());
}

// Maps the conversion cannot use are answered before the auth client is asked;
// methods this host cannot sign in with fail cleanly instead of ending the process.
TEST_F(AuthOperationsTest, CredentialMapsThatCannotSignIn) {
  struct Case {
    EncodableValue input;
    EncodableValue reply;
  };
  // Failed conversions put the exception's text in the code position, the word "Error" in the
  // message position and null in the details. The texts differ by what was missing: a password map
  // without its secret gives "bad variant access", a GitHub map without an access token gives "Bad
  // optional access". Letter case counts, as whole replies are compared.
  const Case cases[] = {
      {CredentialMap({{"signInMethod", "password"}, {"email", "a@b.c"}}),
       List({Text("bad variant access"), Text("Error"), EncodableValue()})},
      {CredentialMap({{"email", "a@b.c"}}), List({Text("bad variant access"), Text("Error"), EncodableValue()})},
      {CredentialMap({{"signInMethod", nimbus::auth::kGitHubProviderId}}),
       List({Text("Bad optional access"), Text("Error"), EncodableValue()})},
      // An e-mail link credential carries the link as its secret.
      {CredentialMap({{"signInMethod", "emailLink"}, {"email", "a@b.c"}}),
       List({Text("bad variant access"), Text("Error"), EncodableValue()})},
      {CredentialMap({{"signInMethod", nimbus::auth::kAppleProviderId}, {"idToken", "t"}}),
       Error("invalid-credential", Text(std::string("The sign-in method \"") + nimbus::auth::kAppleProviderId +
                                        "\" is not supported on this platform."))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(kHost + "signInWithCredential", List({App("main"), c.input})), c.reply);
  }
  // A sum of zero means that neither counter moved, so no map in the table led to a sign-in
  // request at either endpoint.
  EXPECT_EQ(emulator_.RequestCount("verifyAssertion") + emulator_.RequestCount("verifyPassword"), 0u);
}

TEST_F(AuthOperationsTest, PasswordResetMailWithAndWithoutSettings) {
  Call(kHost + "createUserWithEmailAndPassword", List({App("main"), Text("di@example.com"), Text("secret-1")}));
  // Null in the settings position is a valid argument and means a mail without settings. Success
  // is answered with a list holding one null.
  EXPECT_EQ(Call(kHost + "sendPasswordResetEmail", List({App("main"), Text("di@example.com"), EncodableValue()})),
            List({EncodableValue()}));
  EXPECT_EQ(Call(kHost + "sendPasswordResetEmail",
                 List({App("main"), Text("di@example.com"), Custom(BridgeActionCodeSettings("https://x", true, false))})),
            List({EncodableValue()}));
  int resets = 0;
  // The comparison adds 1 for a reset code and 0 for any other kind. Two sends must leave two
  // codes, so the second may not replace the first.
  for (const auto& code : emulator_.OobCodes()) resets += code.request_type == "PASSWORD_RESET";
  EXPECT_EQ(resets, 2);
}

TEST_F(AuthOperationsTest, LanguageCode) {
  EXPECT_EQ(Call(kHost + "setLanguageCode", List({App("main"), Text("fr")})), List({Text("fr")}));
  EXPECT_EQ(AuthOf("main")->language_code(), "fr");
  // Null, or any value that is not a text, switches back to the app language.
  EXPECT_EQ(Call(kHost + "setLanguageCode", List({App("main"), EncodableValue(7)})), List({Text("")}));
  EXPECT_EQ(Call(kHost + "setLanguageCode", List({App("main"), EncodableValue()})), List({Text("")}));
}

TEST_F(AuthOperationsTest, AppNameWithNulNamesNoApp) {
  // The length 9 is needed: 4 for "main", 1 for the NUL, 4 for "evil". Without it the string would
  // end at the NUL and name the existing app "main".
  const EncodableValue aliased = App(std::string("main\0evil", 9));
  // Covers a direct setter, a stream registration, a sign-in and a call on the user channel, so
  // the name has to be compared in full on each of these paths.
  const std::pair<std::string, EncodableValue> calls[] = {
      {kHost + "setLanguageCode", List({aliased, Text("fr")})},
      {kHost + "registerAuthStateListener", List({aliased})},
      {kHost + "signInAnonymously", List({aliased})},
      {kUser + "reload", List({aliased})},
  };
  for (const auto& [channel, message] : calls) {
    EncodableValue reply = Call(channel, message);
    const auto& list = reply.Get<EncodableList>();
    ASSERT_EQ(list.size(), 3u) << channel;
    EXPECT_EQ(list[0], Text("app-not-found")) << channel;
  }
  // If the name had been cut at the NUL, the calls above would have set "fr" and signed an
  // anonymous user in on "main". Both must be untouched.
  EXPECT_EQ(AuthOf("main")->language_code(), "");
  EXPECT_FALSE(AuthOf("main")->CurrentUser().is_valid());
}

TEST_F(AuthOperationsTest, ARecordThatFailedToDecodeAnywhereFailsTheCall) {
  using velmora::testing::Bytes;
  using velmora::testing::Cat;
  using velmora::testing::Str;
  // The messages are put together from raw bytes, so that a record can arrive with too few fields
  // or an unfit one. This app record is the well-formed one that starts each message.
  const Bytes app = Cat({{128, 0x0C, 0x03}, Str("main"), {0x00, 0x00}});
  const Bytes short_app = Cat({{128, 0x0C, 0x01}, Str("main")});  // fails: too short
  const Bytes bad_profile = Cat({{144, 0x0C, 0x04, 0x00, 0x00}, Str("yes"), {0x01}});
  struct Case {
    const char* name;
    std::string channel;
    Bytes message;
    const char* text;
  };
  // The position of the broken record must not matter. In the first case it comes after the
  // arguments that setLanguageCode needs. In the third it takes the place of the text, where an
  // ordinary non-text value such as 7 would just reset the language; a record that failed to
  // decode must fail the call instead.
  const Case cases[] = {
      {"behind the arguments read", kHost + "setLanguageCode",
       Cat({{0x0C, 0x04}, app, Str("fr"), Str("y"), bad_profile}), "bad variant access"},
      {"inside a list", kHost + "setLanguageCode",
       Cat({{0x0C, 0x03}, app, Str("fr"), {0x0C, 0x01}, short_app}), "invalid vector subscript"},
      {"where a text was expected", kHost + "setLanguageCode",
       Cat({{0x0C, 0x02}, app, short_app}), "invalid vector subscript"},
      {"where a text is required", kHost + "signInWithCustomToken",
       Cat({{0x0C, 0x02}, app, short_app}), "invalid vector subscript"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(velmora::testing::SendBytes(c.channel, c.message),
              Cat({{0x0C, 0x03}, Str(c.text), Str("Error"), {0x00}}))
        << c.name;
  }
  // Two of the messages carried a readable "fr" ahead of the broken part. An empty language code
  // shows that the handler did not act on the good arguments before the failure.
  EXPECT_EQ(AuthOf("main")->language_code(), "");
  EXPECT_FALSE(AuthOf("main")->CurrentUser().is_valid());
}

TEST_F(AuthOperationsTest, UseEmulatorTakesEitherIntegerWidthAndAnswersAtOnce) {
  // One port in both integer types: the handler must read the number whichever width the decoded
  // message holds.
  const EncodableValue ports[] = {EncodableValue(static_cast<int32_t>(emulator_.port())),
                                  EncodableValue(static_cast<int64_t>(emulator_.port()))};
  for (const EncodableValue& port : ports) {
    tessera_driver::Call call = tessera_driver::Send(
        kHost + "useEmulator", *AuthHostApiCodec().EncodeMessage(List({App("main"), Text(emulator_.host()), port})));
    EXPECT_EQ(call.status(), tessera_driver::ReplyStatus::kReplied);
    // On the second pass the anonymous user of the first is still signed in, so each pass signs
    // out before trying its own sign-in.
    Call(kHost + "signOut", List({App("main")}));
    // "(success)" is what ErrorCode gives for a reply that is not an error.
    EXPECT_EQ(ErrorCode(Call(kHost + "signInAnonymously", List({App("main")}))), "(success)");
  }
}

TEST_F(AuthOperationsTest, RepliesComeFromTheAuthWorkerAfterTheHandlerReturned) {
  // The delay holds the request long enough for Send to return first. Without it the reply could
  // already be there and the pending check below would depend on timing.
  ASSERT_TRUE(emulator_.InjectFault(velmora::emulator::kAnyEndpoint, Delay(300)));
  tessera_driver::Call call = tessera_driver::Send(
      kHost + "createUserWithEmailAndPassword",
      *AuthHostApiCodec().EncodeMessage(List({App("main"), Text("ed@example.com"), Text("secret-1")})));
  EXPECT_EQ(call.status(), tessera_driver::ReplyStatus::kPending);
  EXPECT_EQ(call.Wait(), tessera_driver::ReplyStatus::kReplied);
  // One call must get one reply, even though it is sent later from another thread.
  EXPECT_EQ(call.responses(), 1);
}

TEST_F(AuthOperationsTest, EachAppUsesItsOwnAuth) {
  AddApp("second");
  Call(kHost + "signInAnonymously", List({App("main")}));
  EXPECT_TRUE(AuthOf("main")->CurrentUser().is_valid());
  // Both apps talk to the same emulator, so a user appearing here would mean that the bridge had
  // picked the wrong app's auth object.
  EXPECT_FALSE(AuthOf("second")->CurrentUser().is_valid());
  EXPECT_EQ(Call(kHost + "setLanguageCode", List({App("second"), Text("de")})), List({Text("de")}));
  EXPECT_EQ(AuthOf("main")->language_code(), "");
}

}  // namespace
}  // namespace nimbus_auth_windows::testing
