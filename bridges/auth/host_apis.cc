// Channel set-up of the auth bridge's two host APIs: one table row per channel, in the
// order the channels are installed.
#include <string>

#include "bridges/auth/auth_codec_serializers.h"
#include "bridges/auth/channel_table.h"
#include "bridges/auth/nimbus_auth_host_api.h"
#include "bridges/auth/nimbus_auth_user_host_api.h"

namespace nimbus_auth_windows {
namespace {

using channel_table::Bind;
using channel_table::Int;
using channel_table::OptionalRecord;
using channel_table::Record;
using channel_table::Required;
using channel_table::TextOrAbsent;

// Part of the channel name of both host APIs, so it has to match the name the UI side calls.
// Changing it renames every channel set up below.
constexpr char kPackage[] = "nimbus_auth_platform_interface";

using HostApi = NimbusAuthHostApi;
using UserApi = NimbusAuthUserHostApi;

// Position 0 of every channel.
constexpr Record<AuthBridgeNimbusApp> kApp{"app"};
using Text = Required<std::string>;
using Flag = Required<bool>;
using Map = Required<tessera::EncodableMap>;

}  // namespace

void NimbusAuthHostApi::SetUp(tessera::BinaryMessenger* messenger, NimbusAuthHostApi* api) {
  SetUp(messenger, api, "");
}

void NimbusAuthHostApi::SetUp(tessera::BinaryMessenger* messenger, NimbusAuthHostApi* api,
                              const std::string& suffix) {
  using Settings = BridgeActionCodeSettings;
  channel_table::Install<HostApi>(
      messenger, &AuthHostApiCodec(), kPackage, "NimbusAuthHostApi", suffix, api,
      {
          {"registerIdTokenListener", Bind(&HostApi::RegisterIdTokenListener, kApp)},
          {"registerAuthStateListener", Bind(&HostApi::RegisterAuthStateListener, kApp)},
          {"useEmulator", Bind(&HostApi::UseEmulator, kApp, Text{"host"}, Int{"port"})},
          {"applyActionCode", Bind(&HostApi::ApplyActionCode, kApp, Text{"code"})},
          {"checkActionCode", Bind(&HostApi::CheckActionCode, kApp, Text{"code"})},
          {"confirmPasswordReset", Bind(&HostApi::ConfirmPasswordReset, kApp, Text{"code"}, Text{"new_password"})},
          {"createUserWithEmailAndPassword",
           Bind(&HostApi::CreateUserWithEmailAndPassword, kApp, Text{"email"}, Text{"password"})},
          {"signInAnonymously", Bind(&HostApi::SignInAnonymously, kApp)},
          {"signInWithCredential", Bind(&HostApi::SignInWithCredential, kApp, Map{"input"})},
          {"signInWithCustomToken", Bind(&HostApi::SignInWithCustomToken, kApp, Text{"token"})},
          {"signInWithEmailAndPassword",
           Bind(&HostApi::SignInWithEmailAndPassword, kApp, Text{"email"}, Text{"password"})},
          {"signInWithEmailLink", Bind(&HostApi::SignInWithEmailLink, kApp, Text{"email"}, Text{"email_link"})},
          {"signInWithProvider",
           Bind(&HostApi::SignInWithProvider, kApp, Record<BridgeSignInProvider>{"sign_in_provider"})},
          {"signOut", Bind(&HostApi::SignOut, kApp)},
          {"fetchSignInMethodsForEmail", Bind(&HostApi::FetchSignInMethodsForEmail, kApp, Text{"email"})},
          {"sendPasswordResetEmail",
           Bind(&HostApi::SendPasswordResetEmail, kApp, Text{"email"}, OptionalRecord<Settings>{})},
          {"sendSignInLinkToEmail",
           Bind(&HostApi::SendSignInLinkToEmail, kApp, Text{"email"}, Record<Settings>{"action_code_settings"})},
          {"setLanguageCode", Bind(&HostApi::SetLanguageCode, kApp, TextOrAbsent{})},
          {"setSettings", Bind(&HostApi::SetSettings, kApp, Record<BridgeNimbusAuthSettings>{"settings"})},
          {"verifyPasswordResetCode", Bind(&HostApi::VerifyPasswordResetCode, kApp, Text{"code"})},
          {"verifyPhoneNumber",
           Bind(&HostApi::VerifyPhoneNumber, kApp, Record<BridgeVerifyPhoneNumberRequest>{"request"})},
          {"revokeTokenWithAuthorizationCode",
           Bind(&HostApi::RevokeTokenWithAuthorizationCode, kApp, Text{"authorization_code"})},
      });
}

void NimbusAuthUserHostApi::SetUp(tessera::BinaryMessenger* messenger, NimbusAuthUserHostApi* api) {
  SetUp(messenger, api, "");
}

void NimbusAuthUserHostApi::SetUp(tessera::BinaryMessenger* messenger, NimbusAuthUserHostApi* api,
                                  const std::string& suffix) {
  using Settings = BridgeActionCodeSettings;
  channel_table::Install<UserApi>(
      messenger, &AuthUserHostApiCodec(), kPackage, "NimbusAuthUserHostApi", suffix, api,
      {
          {"delete", Bind(&UserApi::Delete, kApp)},
          {"getIdToken", Bind(&UserApi::GetIdToken, kApp, Flag{"force_refresh"})},
          {"linkWithCredential", Bind(&UserApi::LinkWithCredential, kApp, Map{"input"})},
          {"linkWithProvider",
           Bind(&UserApi::LinkWithProvider, kApp, Record<BridgeSignInProvider>{"sign_in_provider"})},
          {"reauthenticateWithCredential", Bind(&UserApi::ReauthenticateWithCredential, kApp, Map{"input"})},
          {"reauthenticateWithProvider",
           Bind(&UserApi::ReauthenticateWithProvider, kApp, Record<BridgeSignInProvider>{"sign_in_provider"})},
          {"reload", Bind(&UserApi::Reload, kApp)},
          {"sendEmailVerification", Bind(&UserApi::SendEmailVerification, kApp, OptionalRecord<Settings>{})},
          {"unlink", Bind(&UserApi::Unlink, kApp, Text{"provider_id"})},
          {"updateEmail", Bind(&UserApi::UpdateEmail, kApp, Text{"new_email"})},
          {"updatePassword", Bind(&UserApi::UpdatePassword, kApp, Text{"new_password"})},
          {"updatePhoneNumber", Bind(&UserApi::UpdatePhoneNumber, kApp, Map{"input"})},
          {"updateProfile", Bind(&UserApi::UpdateProfile, kApp, Record<BridgeUserProfile>{"profile"})},
          {"verifyBeforeUpdateEmail",
           Bind(&UserApi::VerifyBeforeUpdateEmail, kApp, Text{"new_email"}, OptionalRecord<Settings>{})},
      });
}

}  // namespace nimbus_auth_windows
