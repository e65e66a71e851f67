// The nine NimbusAuthHostApi operations this desktop host does not provide.
#include <string>

#include "bridges/auth/nimbus_auth_plugin.h"

namespace nimbus_auth_windows {
namespace {

// Answered at once without touching the app's auth; details are false, not null.
TesseraError Unimplemented(const std::string& operation) {
  return TesseraError("unimplemented", operation + " is not available on this platform yet.",
                      tessera::EncodableValue(false));
}

}  // namespace

void NimbusAuthPlugin::ApplyActionCode(const AuthBridgeNimbusApp&, const std::string&, DoneFn result) {
  result(Unimplemented("ApplyActionCode"));
}

void NimbusAuthPlugin::CheckActionCode(const AuthBridgeNimbusApp&, const std::string&,
                                       ResultFn<BridgeActionCodeInfo> result) {
  result(Unimplemented("CheckActionCode"));
}

void NimbusAuthPlugin::ConfirmPasswordReset(const AuthBridgeNimbusApp&, const std::string&, const std::string&,
                                            DoneFn result) {
  result(Unimplemented("ConfirmPasswordReset"));
}

void NimbusAuthPlugin::SignInWithEmailLink(const AuthBridgeNimbusApp&, const std::string&, const std::string&,
                                           ResultFn<BridgeUserCredential> result) {
  result(Unimplemented("SignInWithEmailLink"));
}

void NimbusAuthPlugin::SendSignInLinkToEmail(const AuthBridgeNimbusApp&, const std::string&,
                                             const BridgeActionCodeSettings&, DoneFn result) {
  result(Unimplemented("SendSignInLinkToEmail"));
}

void NimbusAuthPlugin::SetSettings(const AuthBridgeNimbusApp&, const BridgeNimbusAuthSettings&, DoneFn result) {
  result(Unimplemented("SetSettings"));
}

void NimbusAuthPlugin::VerifyPasswordResetCode(const AuthBridgeNimbusApp&, const std::string&,
                                               ResultFn<std::string> result) {
  result(Unimplemented("VerifyPasswordResetCode"));
}

void NimbusAuthPlugin::VerifyPhoneNumber(const AuthBridgeNimbusApp&, const BridgeVerifyPhoneNumberRequest&,
                                         ResultFn<std::string> result) {
  result(Unimplemented("VerifyPhoneNumber"));
}

void NimbusAuthPlugin::RevokeTokenWithAuthorizationCode(const AuthBridgeNimbusApp&, const std::string&,
                                                        DoneFn result) {
  result(Unimplemented("RevokeTokenWithAuthorizationCode"));
}

}  // namespace nimbus_auth_windows
