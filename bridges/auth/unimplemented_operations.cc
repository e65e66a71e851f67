// The NimbusAuthHostApi operations this desktop host does not provide: they need phone
// verification or another provider's token revocation.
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

void NimbusAuthPlugin::SetSettings(const AuthBridgeNimbusApp&, const BridgeNimbusAuthSettings&, DoneFn result) {
  result(Unimplemented("SetSettings"));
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
