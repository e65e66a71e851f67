// The auth bridge's channels driven from the UI side through the engine stand-in:
// argument rules, the unavailable operations, unknown apps, registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bridges/auth/action_code_messages.h"
#include "bridges/auth/auth_codec_serializers.h"
#include "bridges/auth/credential_messages.h"
#include "bridges/auth/nimbus_auth_host_api.h"
#include "bridges/auth/nimbus_auth_plugin.h"
#include "bridges/auth/nimbus_auth_plugin_c_api.h"
#include "bridges/auth/nimbus_auth_user_host_api.h"
#include "bridges/auth/request_messages.h"
#include "bridges/auth/user_messages.h"
#include "nimbus/app/app.h"
#include "nimbus/log/log.h"
#include "tests/bridges/auth/auth_bridge_fixture.h"
#include "tests/bridges/common/bridge_test_support.h"

namespace nimbus_auth_windows::testing {
namespace {

using velmora::testing::Bytes;
using velmora::testing::Cat;
using velmora::testing::Str;
using velmora::testing::SendBytes;

// Sends encoded messages to the auth host API channels and compares what comes back, either
// decoded or as raw bytes. The fixture builds on the plain bridge base, so no emulator runs and no
// app is created: a reply must come from argument checks, from a fixed "unimplemented" answer or
// from a failed app lookup. Tables of cases cover both host APIs, and the later tests check what
// registration leaves behind and how handlers are removed or moved to a suffixed channel name.
const EncodableValue kNull;

class AuthChannelsTest : public velmora::testing::BridgeEngineTest {
 protected:
  AuthChannelsTest() : BridgeEngineTest("NimbusAuthPlugin", NimbusAuthPluginCApiRegisterWithRegistrar) {}

  // An argument failure puts its text in the first slot, where other errors carry a code, and
  // "Error" in the second. The details are null, unlike the false sent by unavailable operations.
  static EncodableValue ArgError(const std::string& text) { return List({EncodableValue(text), Text("Error"), kNull}); }
};

TEST_F(AuthChannelsTest, WireBytesOfAnAppArgumentAndItsReplies) {
  // Built by hand so that a codec change made alike on the encoding and decoding side still fails
  // here.
  Bytes app = Cat({{128, 0x0C, 0x03}, Str("main"), {0x00, 0x00}});
  Bytes reply = SendBytes(kHost + "revokeTokenWithAuthorizationCode", Cat({{0x0C, 0x02}, app, Str("code")}));
  // The last byte differs from the argument error below: an unavailable operation ends with false
  // as its details, an argument error with null.
  EXPECT_EQ(reply, Cat({{0x0C, 0x03}, Str("unimplemented"),
                        Str("RevokeTokenWithAuthorizationCode is not available on this platform yet."), {0x02}}));

  // The null app is reported although the second argument is good.
  Bytes null_app = SendBytes(kHost + "applyActionCode", Cat({{0x0C, 0x02, 0x00}, Str("code")}));
  EXPECT_EQ(null_app, Cat({{0x0C, 0x03}, Str("app_arg unexpectedly null."), Str("Error"), {0x00}}));
}

TEST_F(AuthChannelsTest, ArgumentErrors) {
  // Only a name in a record. No app called "main" exists, yet the cases expect argument errors
  // rather than "app-not-found", so arguments must be checked before the app is looked up.
  const EncodableValue app = App("main");
  const EncodableValue provider = Custom(BridgeSignInProvider("prov"));
  // A valid record of the wrong class, used to make the cast to the app record fail.
  const EncodableValue profile = Custom(BridgeUserProfile(false, false));
  struct Case {
    std::string channel;
    EncodableValue message;
    std::string text;
  };
  // Three of the texts are the Microsoft standard library's exception messages: "bad variant
  // access" for a value of the wrong kind, "invalid vector subscript" for a list that is too
  // short, and "Bad any_cast" for a record of another class. A different standard library would
  // word them differently.
  const Case cases[] = {
      // Message shape and the app.
      {kHost + "signOut", Text("not a list"), "bad variant access"},
      {kHost + "signOut", List({}), "invalid vector subscript"},
      {kHost + "signOut", List({kNull}), "app_arg unexpectedly null."},
      {kHost + "signOut", List({profile}), "Bad any_cast"},
      {kUser + "reload", List({Text("main")}), "bad variant access"},
      // Positions are tested in order: a null app wins over a bad second argument.
      {kHost + "signInWithEmailAndPassword", List({kNull, EncodableValue(5)}), "app_arg unexpectedly null."},
      {kHost + "signInWithCustomToken", List({app}), "invalid vector subscript"},
      {kUser + "getIdToken", List({app, Text("true")}), "bad variant access"},
      {kHost + "useEmulator", List({app, Text("localhost"), Text("9099")}), "bad variant access"},
      {kHost + "signInWithProvider", List({app, Custom(AuthBridgeNimbusApp("x"))}), "Bad any_cast"},
      // Every required argument's null text.
      {kHost + "useEmulator", List({app, kNull, EncodableValue(1)}), "host_arg unexpectedly null."},
      {kHost + "useEmulator", List({app, Text("h"), kNull}), "port_arg unexpectedly null."},
      {kHost + "applyActionCode", List({app, kNull}), "code_arg unexpectedly null."},
      {kHost + "confirmPasswordReset", List({app, Text("c"), kNull}), "new_password_arg unexpectedly null."},
      {kHost + "createUserWithEmailAndPassword", List({app, kNull, Text("p")}), "email_arg unexpectedly null."},
      {kHost + "signInWithEmailAndPassword", List({app, Text("e"), kNull}), "password_arg unexpectedly null."},
      {kHost + "signInWithCredential", List({app, kNull}), "input_arg unexpectedly null."},
      {kHost + "signInWithCustomToken", List({app, kNull}), "token_arg unexpectedly null."},
      {kHost + "signInWithEmailLink", List({app, Text("e"), kNull}), "email_link_arg unexpectedly null."},
      {kHost + "signInWithProvider", List({app, kNull}), "sign_in_provider_arg unexpectedly null."},
      {kHost + "sendSignInLinkToEmail", List({app, Text("e"), kNull}), "action_code_settings_arg unexpectedly null."},
      {kHost + "setSettings", List({app, kNull}), "settings_arg unexpectedly null."},
      {kHost + "verifyPhoneNumber", List({app, kNull}), "request_arg unexpectedly null."},
      {kHost + "revokeTokenWithAuthorizationCode", List({app, kNull}), "authorization_code_arg unexpectedly null."},
      {kUser + "getIdToken", List({app, kNull}), "force_refresh_arg unexpectedly null."},
      {kUser + "linkWithCredential", List({app, kNull}), "input_arg unexpectedly null."},
      {kUser + "reauthenticateWithProvider", List({app, kNull}), "sign_in_provider_arg unexpectedly null."},
      {kUser + "unlink", List({app, kNull}), "provider_id_arg unexpectedly null."},
      {kUser + "updateEmail", List({app, kNull}), "new_email_arg unexpectedly null."},
      {kUser + "verifyBeforeUpdateEmail", List({app, kNull, kNull}), "new_email_arg unexpectedly null."},
      {kUser + "updatePassword", List({app, kNull}), "new_password_arg unexpectedly null."},
      {kUser + "updateProfile", List({app, kNull}), "profile_arg unexpectedly null."},
      {kUser + "updatePhoneNumber", List({app, kNull}), "input_arg unexpectedly null."},
  };
  // The whole reply is compared, so code, message and details must all match. Channels repeat in
  // the table, hence the text in the failure output.
  for (const Case& c : cases) EXPECT_EQ(Call(c.channel, c.message), ArgError(c.text)) << c.channel << " " << c.text;

  // A record list too short for its class never reads past its end.
  Bytes short_provider = Cat({{0x0C, 0x02, 128, 0x0C, 0x03}, Str("main"), {0x00, 0x00, 139, 0x0C, 0x01}, Str("p")});
  // Sent as bytes because the typed helpers wrap complete record objects and cannot express a
  // record with an element left out.
  Bytes reply = SendBytes(kHost + "signInWithProvider", short_provider);
  EXPECT_EQ(*AuthHostApiCodec().DecodeMessage(reply), ArgError("invalid vector subscript"));
  // Neither the table nor the short record left an app behind, though many of them name "main".
  EXPECT_TRUE(nimbus::App::GetApps().empty());
}

// Every channel and every position: the first faulty position decides the reply, whatever
// follows it. The rows are the channels' argument lists as the UI side sends them.
TEST_F(AuthChannelsTest, FirstFaultyPositionDecidesOnEveryChannel) {
  enum class Kind { kText, kInt, kBool, kMap, kRecord, kOptionalRecord, kAnyValue };
  struct Param {
    std::string name;
    Kind kind;
    EncodableValue valid;
  };
  auto text = [](std::string name) { return Param{std::move(name), Kind::kText, Text("t")}; };
  auto record = [](std::string name, EncodableValue valid) { return Param{std::move(name), Kind::kRecord, valid}; };
  const EncodableValue settings = Custom(BridgeActionCodeSettings("https://velmora.example/", true, false));
  const Param optional_settings{"action_code_settings", Kind::kOptionalRecord, settings};
  const Param input{"input", Kind::kMap, EncodableValue(EncodableMap{})};
  const Param provider = record("sign_in_provider", Custom(BridgeSignInProvider("prov")));
  struct Channel {
    std::string channel;
    std::vector<Param> params;  // after the app
  };
  const Channel channels[] = {
      {kHost + "registerIdTokenListener", {}},
      {kHost + "registerAuthStateListener", {}},
      {kHost + "useEmulator", {text("host"), {"port", Kind::kInt, EncodableValue(1)}}},
      {kHost + "applyActionCode", {text("code")}},
      {kHost + "checkActionCode", {text("code")}},
      {kHost + "confirmPasswordReset", {text("code"), text("new_password")}},
      {kHost + "createUserWithEmailAndPassword", {text("email"), text("password")}},
      {kHost + "signInAnonymously", {}},
      {kHost + "signInWithCredential", {input}},
      {kHost + "signInWithCustomToken", {text("token")}},
      {kHost + "signInWithEmailAndPassword", {text("email"), text("password")}},
      {kHost + "signInWithEmailLink", {text("email"), text("email_link")}},
      {kHost + "signInWithProvider", {provider}},
      {kHost + "signOut", {}},
      {kHost + "fetchSignInMethodsForEmail", {text("email")}},
      {kHost + "sendPasswordResetEmail", {text("email"), optional_settings}},
      {kHost + "sendSignInLinkToEmail", {text("email"), record("action_code_settings", settings)}},
      {kHost + "setLanguageCode", {{"language_code", Kind::kAnyValue, Text("fr")}}},
      {kHost + "setSettings", {record("settings", Custom(BridgeNimbusAuthSettings(false)))}},
      {kHost + "verifyPasswordResetCode", {text("code")}},
      {kHost + "verifyPhoneNumber", {record("request", Custom(BridgeVerifyPhoneNumberRequest(5)))}},
      {kHost + "revokeTokenWithAuthorizationCode", {text("authorization_code")}},
      {kUser + "delete", {}},
      {kUser + "getIdToken", {{"force_refresh", Kind::kBool, EncodableValue(true)}}},
      {kUser + "linkWithCredential", {input}},
      {kUser + "linkWithProvider", {provider}},
      {kUser + "reauthenticateWithCredential", {input}},
      {kUser + "reauthenticateWithProvider", {provider}},
      {kUser + "reload", {}},
      {kUser + "sendEmailVerification", {optional_settings}},
      {kUser + "unlink", {text("provider_id")}},
      {kUser + "updateEmail", {text("new_email")}},
      {kUser + "updatePassword", {text("new_password")}},
      {kUser + "updatePhoneNumber", {input}},
      {kUser + "updateProfile", {record("profile", Custom(BridgeUserProfile(false, false)))}},
      {kUser + "verifyBeforeUpdateEmail", {text("new_email"), optional_settings}},
  };
  // A value of another kind than the position takes.
  auto wrong_kind = [](const Param& p) { return p.kind == Kind::kText ? EncodableValue(5) : Text("x"); };
  const EncodableValue other_class = Custom(AuthBridgeNimbusApp("x"));

  for (const Channel& c : channels) {
    // Position 0 is the app; the others follow in order.
    std::vector<Param> params{{"app", Kind::kRecord, App("nowhere")}};
    params.insert(params.end(), c.params.begin(), c.params.end());
    for (size_t at = 0; at < params.size(); ++at) {
      const Param& p = params[at];
      // Valid before `at`, `fault` at `at`, and each later position faulty in another way.
      auto message = [&](const EncodableValue& fault, bool later_null) {
        EncodableList list;
        for (size_t i = 0; i < at; ++i) list.push_back(params[i].valid);
        list.push_back(fault);
        for (size_t i = at + 1; i < params.size(); ++i) list.push_back(later_null ? kNull : wrong_kind(params[i]));
        return List(std::move(list));
      };
      EncodableList missing;
      for (size_t i = 0; i < at; ++i) missing.push_back(params[i].valid);
      struct Fault {
        EncodableValue message;
        std::string text;
      };
      std::vector<Fault> faults{{List(std::move(missing)), "invalid vector subscript"}};
      if (p.kind != Kind::kOptionalRecord && p.kind != Kind::kAnyValue) {
        faults.push_back({message(kNull, false), p.name + "_arg unexpectedly null."});
      }
      if (p.kind != Kind::kAnyValue) faults.push_back({message(wrong_kind(p), true), "bad variant access"});
      if (p.kind == Kind::kRecord || p.kind == Kind::kOptionalRecord) {
        faults.push_back({message(at == 0 ? Custom(BridgeUserProfile(false, false)) : other_class, true),
                          "Bad any_cast"});
      }
      for (const Fault& f : faults) {
        EXPECT_EQ(Call(c.channel, f.message), ArgError(f.text)) << c.channel << " position " << at << ": " << f.text;
      }
    }
  }
  EXPECT_TRUE(nimbus::App::GetApps().empty());
}

TEST_F(AuthChannelsTest, UnavailableOperationsAnswerAtOnce) {
  // Arguments still pass the handler's checks first; the app need not exist.
  const EncodableValue app = App("anything");
  // `method` is the channel's last part and `name` the capitalised form in the reply text:
  // "setSettings" answers "SetSettings is not available on this platform yet."
  struct Case {
    std::string method;
    EncodableValue message;
    std::string name;
  };
  const Case cases[] = {
      {"setSettings", List({app, Custom(BridgeNimbusAuthSettings(false))}), "SetSettings"},
      {"verifyPhoneNumber", List({app, Custom(BridgeVerifyPhoneNumberRequest(5))}), "VerifyPhoneNumber"},
      {"revokeTokenWithAuthorizationCode", List({app, Text("c")}), "RevokeTokenWithAuthorizationCode"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(kHost + c.method, c.message),
              List({Text("unimplemented"), EncodableValue(c.name + " is not available on this platform yet."),
                    EncodableValue(false)}))
        << c.method;
  }
  // The answer was given without creating the app named in the arguments.
  EXPECT_TRUE(nimbus::App::GetApps().empty());
}

TEST_F(AuthChannelsTest, UnknownAppIsAnErrorAndNeverCreated) {
  const EncodableValue app = App("nobody");
  // Valid arguments for both APIs, so that the app lookup is what fails. The null language code is
  // accepted as an argument: its reply is about the app too.
  const std::pair<std::string, EncodableValue> calls[] = {
      {kHost + "signInAnonymously", List({app})},
      {kHost + "signInWithEmailAndPassword", List({app, Text("a@b.c"), Text("secret")})},
      {kHost + "registerAuthStateListener", List({app})},
      {kHost + "setLanguageCode", List({app, kNull})},
      {kUser + "reload", List({app})},
      {kUser + "updateProfile", List({app, Custom(BridgeUserProfile(true, false))})},
  };
  for (const auto& [channel, message] : calls) {
    EncodableValue reply = Call(channel, message);
    const auto& list = reply.Get<EncodableList>();
    // Stops before the indexing below, since a success reply has one element and list[1] would be
    // past its end.
    ASSERT_EQ(list.size(), 3u) << channel;
    EXPECT_EQ(list[0], Text("app-not-found")) << channel;
    // Looks just for the quoted name, leaving the rest of the message free to change.
    EXPECT_NE(list[1].Get<std::string>().find("\"nobody\""), std::string::npos) << channel;
    EXPECT_TRUE(list[2].IsNull());
  }
  EXPECT_EQ(nimbus::App::GetInstance("nobody"), nullptr);
}

TEST_F(AuthChannelsTest, RegistrationLogsEverythingAndRegistersTheLibrary) {
  // The body makes no call of its own: it reads process-wide state set by the registration
  // function that the fixture hands to its base.
  EXPECT_EQ(nimbus::GetLogLevel(), nimbus::kLogLevelVerbose);
  // A substring search, because the user agent can list other libraries too.
  EXPECT_NE(nimbus::App::GetUserAgent().find("tessera-nimbus-auth/5.7.0"), std::string::npos);
}

TEST_F(AuthChannelsTest, SetUpWithoutApiRemovesHandlersAndSuffixNamesChannels) {
  tessera::BinaryMessenger* messenger = controller_->engine()->messenger();
  // A null API clears the handlers from this messenger, including those made by the fixture's
  // registration.
  NimbusAuthHostApi::SetUp(messenger, nullptr);
  NimbusAuthUserHostApi::SetUp(messenger, nullptr);
  // Uses the driver directly because Call would try to decode a reply that never comes. The three
  // sends sample an ordinary operation, an unavailable one and the user API.
  EXPECT_EQ(tessera_driver::Send(kHost + "signOut", {0x00}).Wait(), tessera_driver::ReplyStatus::kNoHandler);
  EXPECT_EQ(tessera_driver::Send(kHost + "revokeTokenWithAuthorizationCode", {0x00}).Wait(),
            tessera_driver::ReplyStatus::kNoHandler);
  EXPECT_EQ(tessera_driver::Send(kUser + "verifyBeforeUpdateEmail", {0x00}).Wait(),
            tessera_driver::ReplyStatus::kNoHandler);

  NimbusAuthPlugin plugin(messenger);
  // The suffix is appended after a dot, so "reload" becomes "reload.second".
  NimbusAuthUserHostApi::SetUp(messenger, &plugin, "second");
  // A null app is enough to prove the handler is attached, as it is refused before any app lookup.
  EXPECT_EQ(Call(kUser + "reload.second", List({kNull})), ArgError("app_arg unexpectedly null."));
  // SetUp received a pointer to the local plugin, so its handlers are removed while the plugin is
  // still alive; the messenger outlives this scope.
  NimbusAuthUserHostApi::SetUp(messenger, nullptr, "second");
}

// Passes by returning normally. It uses no fixture, so no engine is involved.
TEST(AuthRegistrationTest, NoRegistrarRegistersNothing) { NimbusAuthPluginCApiRegisterWithRegistrar(nullptr); }

}  // namespace
}  // namespace nimbus_auth_windows::testing
