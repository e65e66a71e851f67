// verifyCustomToken: sign-in with a custom token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nimbus/auth/rpc/auth_request.h"
#include "nimbus/auth/rpc/auth_response.h"

namespace nimbus::auth {

class VerifyCustomTokenRequest : public AuthRequest {
 public:
  // A null token is logged and left out.
  VerifyCustomTokenRequest(App& app, const char* api_key, const char* token);
};

class VerifyCustomTokenResponse : public AuthResponse {
 public:
  const std::string& id_token() const { return data()->idToken; }
  const std::string& refresh_token() const { return data()->refreshToken; }
  [[nodiscard]] std::optional<std::int64_t> expiration_time() const {
    return ExpirationTime(fetch_time(), data()->expiresIn);
  }
};

}  // namespace nimbus::auth
