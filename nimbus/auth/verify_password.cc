// verifyPassword request.
#include "nimbus/auth/verify_password.h"

#include "nimbus/log/log.h"

namespace nimbus::auth {

// Builds the password sign-in request: sets the endpoint with the API key, asks for a secure token
// and fills in the credentials. A null one is logged and left unset; the post fields are updated
// last, from the filled table.
VerifyPasswordRequest::VerifyPasswordRequest(App& app, const char* api_key, const char* email,
                                             const char* password)
    : AuthRequest(app, true) {
  SetEndpoint("verifyPassword?key=", api_key);
  table().returnSecureToken = true;
  if (email != nullptr) {
    table().email = email;
  } else {
    LogError("No email given");
  }
  if (password != nullptr) {
    table().password = password;
  } else {
    LogError("No password given");
  }
  UpdatePostFields();
}

}  // namespace nimbus::auth
