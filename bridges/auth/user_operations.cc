// NimbusAuthUserHostApi operations: each acts on the current user of the app's Auth.
#include <optional>
#include <utility>

#include "bridges/auth/auth_lookup.h"
#include "bridges/auth/nimbus_auth_plugin.h"

namespace nimbus_auth_windows {
namespace {

// The user operations of the auth client are not part of this build yet; the
// app is still checked so an unknown name gets its own answer.
template <typename Result>
void NotYetAvailable(const AuthBridgeNimbusApp& app, const Result& result) {
  WithAuth(app, result, [&](nimbus::auth::Auth*) {
    result(TesseraError("unavailable", "User operations are not part of this build yet."));
  });
}

}  // namespace

void NimbusAuthPlugin::Delete(const AuthBridgeNimbusApp& app, DoneFn result) { NotYetAvailable(app, result); }
void NimbusAuthPlugin::GetIdToken(const AuthBridgeNimbusApp& app, bool, ResultFn<BridgeIdTokenResult> result) {
  NotYetAvailable(app, result);
}
void NimbusAuthPlugin::LinkWithCredential(const AuthBridgeNimbusApp& app, const tessera::EncodableMap&,
                                          ResultFn<BridgeUserCredential> result) {
  NotYetAvailable(app, result);
}
void NimbusAuthPlugin::LinkWithProvider(const AuthBridgeNimbusApp& app, const BridgeSignInProvider&,
                                        ResultFn<BridgeUserCredential> result) {
  NotYetAvailable(app, result);
}
void NimbusAuthPlugin::ReauthenticateWithCredential(const AuthBridgeNimbusApp& app, const tessera::EncodableMap&,
                                                    ResultFn<BridgeUserCredential> result) {
  NotYetAvailable(app, result);
}
void NimbusAuthPlugin::ReauthenticateWithProvider(const AuthBridgeNimbusApp& app, const BridgeSignInProvider&,
                                                  ResultFn<BridgeUserCredential> result) {
  NotYetAvailable(app, result);
}
void NimbusAuthPlugin::Reload(const AuthBridgeNimbusApp& app, ResultFn<BridgeUserDetails> result) {
  NotYetAvailable(app, result);
}
void NimbusAuthPlugin::SendEmailVerification(const AuthBridgeNimbusApp& app, const BridgeActionCodeSettings*,
                                             DoneFn result) {
  NotYetAvailable(app, result);
}
void NimbusAuthPlugin::Unlink(const AuthBridgeNimbusApp& app, const std::string&,
                              ResultFn<BridgeUserCredential> result) {
  NotYetAvailable(app, result);
}
void NimbusAuthPlugin::UpdateEmail(const AuthBridgeNimbusApp& app, const std::string&,
                                   ResultFn<BridgeUserDetails> result) {
  NotYetAvailable(app, result);
}
void NimbusAuthPlugin::UpdatePassword(const AuthBridgeNimbusApp& app, const std::string&,
                                      ResultFn<BridgeUserDetails> result) {
  NotYetAvailable(app, result);
}
void NimbusAuthPlugin::UpdatePhoneNumber(const AuthBridgeNimbusApp& app, const tessera::EncodableMap&,
                                         ResultFn<BridgeUserDetails> result) {
  NotYetAvailable(app, result);
}
void NimbusAuthPlugin::UpdateProfile(const AuthBridgeNimbusApp& app, const BridgeUserProfile&,
                                     ResultFn<BridgeUserDetails> result) {
  NotYetAvailable(app, result);
}
void NimbusAuthPlugin::VerifyBeforeUpdateEmail(const AuthBridgeNimbusApp& app, const std::string&,
                                               const BridgeActionCodeSettings*, DoneFn result) {
  NotYetAvailable(app, result);
}

}  // namespace nimbus_auth_windows
