// Secure-token service: a new ID token for a refresh token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nimbus/auth/rpc/auth_request.h"
#include "nimbus/auth/rpc/auth_response.h"

namespace nimbus::auth {

// Goes to the secure-token service (or to the emulator when one is set); never
// carries heartbeat headers.
class SecureTokenRequest : public AuthRequest {
 public:
  // A null refresh token is logged and left out.
  SecureTokenRequest(App& app, const char* api_key, const char* refresh_token);
};

class SecureTokenResponse : public AuthResponse {
 public:
  const std::string& id_token() const { return data()->id_token; }
  const std::string& refresh_token() const { return data()->refresh_token; }
  // Fetch time + expires_in; nullopt when expires_in is not a 32-bit number.
  [[nodiscard]] std::optional<std::int64_t> expiration_time() const {
    return ExpirationTime(fetch_time(), data()->expires_in);
  }
};

}  // namespace nimbus::auth
