// signupNewUser and signUp: new accounts, anonymous ones, and e-mail linking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nimbus/auth/rpc/auth_request.h"
#include "nimbus/auth/rpc/auth_response.h"

namespace nimbus::auth {

// All operands may be null (an anonymous account when all are).
class SignUpNewUserRequest : public AuthRequest {
 public:
  SignUpNewUserRequest(App& app, const char* api_key, const char* email = nullptr,
                       const char* password = nullptr, const char* display_name = nullptr);
};

// Links an e-mail and password to the signed-in account (the ID token comes with
// the token step); answered by a SignUpNewUserResponse. Null operands are logged.
class SignUpRequest : public AuthRequest {
 public:
  SignUpRequest(App& app, const char* api_key, const char* email, const char* password);
};

class SignUpNewUserResponse : public AuthResponse {
 public:
  const std::string& local_id() const { return data()->localId; }
  const std::string& email() const { return data()->email; }
  const std::string& id_token() const { return data()->idToken; }
  const std::string& refresh_token() const { return data()->refreshToken; }
  [[nodiscard]] std::optional<std::int64_t> expiration_time() const {
    return ExpirationTime(fetch_time(), data()->expiresIn);
  }
};

}  // namespace nimbus::auth
