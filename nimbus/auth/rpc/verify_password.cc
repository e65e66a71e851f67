// verifyPassword request.
#include "nimbus/auth/rpc/verify_password.h"

#include "nimbus/auth/rpc/email_password_fields.h"

namespace nimbus::auth {

// Builds the e-mail and password sign-in request, leaving the null checks to the helper it shares
// with SignUpRequest, then makes the body.
VerifyPasswordRequest::VerifyPasswordRequest(App& app, const char* api_key, const char* email,
                                             const char* password)
    : AuthRequest(app, true) {
  SetEndpoint("verifyPassword?key=", api_key);
  table().returnSecureToken = true;
  SetEmailAndPassword(table(), email, password);
  UpdatePostFields();
}

}  // namespace nimbus::auth
