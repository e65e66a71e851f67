// resetPassword request.
#include "nimbus/auth/rpc/reset_password.h"

#include "nimbus/log/log.h"

namespace nimbus::auth {

// Fills in the code and the new password, then renders. A null code is logged, while a null
// password is left out silently, so a request may carry the code alone.
ResetPasswordRequest::ResetPasswordRequest(App& app, const char* api_key, const char* oob_code,
                                           const char* new_password)
    : AuthRequest(app, true) {
  SetEndpoint("resetPassword?key=", api_key);
  if (oob_code != nullptr) {
    table().oobCode = oob_code;
  } else {
    LogError("No oob code given.");
  }
  if (new_password != nullptr) table().newPassword = new_password;
  UpdatePostFields();
}

}  // namespace nimbus::auth
