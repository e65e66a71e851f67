// emailLinkSignin: sign-in, linking and reauthentication with a mailed sign-in link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nimbus/auth/rpc/auth_request.h"
#include "nimbus/auth/rpc/auth_response.h"

namespace nimbus::auth {

// The code is the oobCode parameter of the link, already taken out of it. For linking
// the ID token comes with the token step (then the address joins that account). Null
// operands are logged and left out.
class EmailLinkSigninRequest : public AuthRequest {
 public:
  EmailLinkSigninRequest(App& app, const char* api_key, const char* email, const char* oob_code);
};

class EmailLinkSigninResponse : public AuthResponse {
 public:
  const std::string& local_id() const { return data()->localId; }
  const std::string& email() const { return data()->email; }
  const std::string& id_token() const { return data()->idToken; }
  const std::string& refresh_token() const { return data()->refreshToken; }
  [[nodiscard]] std::optional<std::int64_t> expiration_time() const {
    return ExpirationTime(fetch_time(), data()->expiresIn);
  }
  // Whether the link created the account.
  bool is_new_user() const { return data()->isNewUser; }
};

}  // namespace nimbus::auth
