// signupNewUser and signUp requests.
#include "nimbus/auth/rpc/sign_up.h"

#include "nimbus/auth/rpc/email_password_fields.h"
#include "nimbus/auth/service_hosts.h"

namespace nimbus::auth {

// Builds the two account sign-up requests: each constructor sets its address, asks for tokens,
// copies its operands into the table and calls UpdatePostFields last, since the body is made from
// the table.
SignUpNewUserRequest::SignUpNewUserRequest(App& app, const char* api_key, const char* email,
                                           const char* password, const char* display_name)
    : AuthRequest(app, true) {
  SetEndpoint("signupNewUser?key=", api_key);
  table().returnSecureToken = true;
  if (email != nullptr) table().email = email;
  if (password != nullptr) table().password = password;
  if (display_name != nullptr) table().displayName = display_name;
  UpdatePostFields();
}

SignUpRequest::SignUpRequest(App& app, const char* api_key, const char* email,
                             const char* password)
    : AuthRequest(app, true) {
  // Follows the emulator like every other request (its ID token is an emulator one).
  SetServiceUrl(kIdentityServiceHost, "/v1/accounts:signUp?key=", api_key);
  table().returnSecureToken = true;
  // The same helper serves VerifyPasswordRequest. SignUpNewUserRequest does not use it, because
  // there null operands are legal and must not be logged.
  SetEmailAndPassword(table(), email, password);
  UpdatePostFields();
}

}  // namespace nimbus::auth
