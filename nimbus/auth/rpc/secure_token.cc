// Secure-token request.
#include "nimbus/auth/rpc/secure_token.h"

#include "nimbus/auth/service_hosts.h"
#include "nimbus/log/log.h"

namespace nimbus::auth {

SecureTokenRequest::SecureTokenRequest(App& app, const char* api_key, const char* refresh_token)
    : AuthRequest(app, false) {
  // Follows the emulator like every other request: emulator tokens must never
  // reach the production service, and refresh must work against the emulator.
  SetServiceUrl(kSecureTokenServiceHost, "/v1/token?key=", api_key);
  table().grantType = "refresh_token";
  if (refresh_token != nullptr) {
    table().refreshToken = refresh_token;
  } else {
    LogError("No refresh token given");
  }
  UpdatePostFields();
}

}  // namespace nimbus::auth
