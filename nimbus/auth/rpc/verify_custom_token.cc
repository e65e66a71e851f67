// verifyCustomToken request.
#include "nimbus/auth/rpc/verify_custom_token.h"

#include "nimbus/log/log.h"

namespace nimbus::auth {

// Builds the custom-token sign-in request; a null token is only logged, and the body is made last,
// once the table is filled.
VerifyCustomTokenRequest::VerifyCustomTokenRequest(App& app, const char* api_key,
                                                   const char* token)
    : AuthRequest(app, true) {
  SetEndpoint("verifyCustomToken?key=", api_key);
  table().returnSecureToken = true;
  if (token != nullptr) {
    table().token = token;
  } else {
    LogError("No token given.");
  }
  UpdatePostFields();
}

}  // namespace nimbus::auth
