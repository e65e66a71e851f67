// resetPassword: what a mailed code is for, and using a password-reset code.
#pragma once

#include <string>

#include "nimbus/auth/rpc/auth_request.h"
#include "nimbus/auth/rpc/auth_response.h"

namespace nimbus::auth {

class ResetPasswordRequest : public AuthRequest {
 public:
  // Without a new password (null or empty) the service only tells what the code is
  // for and leaves it unused; with one it uses a password-reset code to set it. A
  // null code is logged and left out.
  ResetPasswordRequest(App& app, const char* api_key, const char* oob_code,
                       const char* new_password = nullptr);
};

class ResetPasswordResponse : public AuthResponse {
 public:
  // The address the code was mailed to.
  const std::string& email() const { return data()->email; }
  // What the code is for ("PASSWORD_RESET", "VERIFY_EMAIL", ...).
  const std::string& request_type() const { return data()->requestType; }
  // The other address of a change-of-address code; empty for other codes.
  const std::string& new_email() const { return data()->newEmail; }
};

}  // namespace nimbus::auth
