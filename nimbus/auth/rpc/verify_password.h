// verifyPassword: sign-in and reauthentication with e-mail and password.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nimbus/auth/rpc/auth_request.h"
#include "nimbus/auth/rpc/auth_response.h"

namespace nimbus::auth {

class VerifyPasswordRequest : public AuthRequest {
 public:
  // Null operands are logged and left out.
  VerifyPasswordRequest(App& app, const char* api_key, const char* email, const char* password);
};

class VerifyPasswordResponse : public AuthResponse {
 public:
  const std::string& local_id() const { return data()->localId; }
  const std::string& id_token() const { return data()->idToken; }
  const std::string& refresh_token() const { return data()->refreshToken; }
  [[nodiscard]] std::optional<std::int64_t> expiration_time() const {
    return ExpirationTime(fetch_time(), data()->expiresIn);
  }
};

}  // namespace nimbus::auth
