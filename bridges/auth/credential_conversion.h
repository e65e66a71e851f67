// Conversion of the UI side's credential maps and provider records into the auth client's objects.
#ifndef BRIDGES_AUTH_CREDENTIAL_CONVERSION_H_
#define BRIDGES_AUTH_CREDENTIAL_CONVERSION_H_

#include <string>

#include "bridges/auth/auth_types.h"
#include "bridges/auth/request_messages.h"
#include "embedding/encodable_value.h"
#include "nimbus/auth/credential.h"
#include "nimbus/auth/federated_oauth_provider.h"

namespace nimbus_auth_windows {

// A credential read from a map, with the sign-in method it named. The
// credential is empty (not is_valid()) for a method this host does not support.
struct CredentialInput {
  nimbus::auth::Credential credential;
  std::string sign_in_method;
};

// Reads "signInMethod" and the entries that method uses ("email", "secret" (the
// password, or the mailed link for "emailLink"), "idToken", "accessToken",
// "providerId", "rawNonce"). Throws
// std::bad_variant_access when a required text is missing or not a text, and
// std::bad_optional_access when a token the method needs is absent. An
// unsupported method prints a line to standard output and gives an empty
// credential. Any thread.
CredentialInput ToCredential(const tessera::EncodableMap& input);

// The answer to a credential of a method this host cannot sign in with
// ("invalid-credential"); the auth client must never be handed the empty
// credential that stands for one.
TesseraError UnsupportedSignInMethod(const std::string& method);

// Checks the phone-number update's map: "signInMethod", and for "phone" the
// texts "verificationId" and "smsCode" (std::bad_variant_access when missing).
// Returns the method. The phone credential itself carries nothing: the auth
// client refuses phone updates on this platform. Any thread.
std::string CheckPhoneCredential(const tessera::EncodableMap& input);

// The provider id, the text scopes in order and the text-to-text custom
// parameters; entries of other kinds are skipped. Any thread.
nimbus::auth::FederatedOAuthProvider ToProvider(const BridgeSignInProvider& provider);

}  // namespace nimbus_auth_windows

#endif  // BRIDGES_AUTH_CREDENTIAL_CONVERSION_H_
