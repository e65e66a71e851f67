// signupNewUser and signUp requests.
#include "nimbus/auth/sign_up.h"

#include "nimbus/auth/service_hosts.h"
#include "nimbus/log/log.h"

namespace nimbus::auth {

// Builds the two account-creation requests. Each constructor sets the URL with the API key, fills
// the request table and ends with UpdatePostFields, called once the last field is in place.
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
  // A missing e-mail or password is logged but does not stop construction: the field just stays
  // unset. An empty string is not null, so it is assigned as it stands.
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
