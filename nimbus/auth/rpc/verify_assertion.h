// verifyAssertion: sign-in, linking and reauthentication with identity-provider tokens.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nimbus/auth/rpc/auth_request.h"
#include "nimbus/auth/rpc/auth_response.h"

namespace nimbus::auth {

// postBody is "providerId=<id>" followed by "&name=value" parameters; every value
// is percent-encoded. When linking, the ID token comes with the token step.
class VerifyAssertionRequest : public AuthRequest {
 public:
  struct RedirectTag {};
  // A null provider id is logged and leaves postBody empty.
  VerifyAssertionRequest(App& app, const char* api_key, const char* provider_id);

  // "&id_token=", then "&nonce=" when the nonce is neither null nor empty.
  static std::unique_ptr<VerifyAssertionRequest> FromIdToken(App& app, const char* api_key,
                                                             const char* provider_id,
                                                             const char* id_token,
                                                             const char* raw_nonce = nullptr);
  // "&access_token=", then "&nonce=" when the nonce is neither null nor empty.
  static std::unique_ptr<VerifyAssertionRequest> FromAccessToken(
      App& app, const char* api_key, const char* provider_id, const char* access_token,
      const char* raw_nonce = nullptr);
  // "&access_token=", then "&oauth_token_secret=".
  static std::unique_ptr<VerifyAssertionRequest> FromAccessTokenAndOAuthSecret(
      App& app, const char* api_key, const char* provider_id, const char* access_token,
      const char* oauth_secret);

  // The browser flow's answer: `request_uri` is the address the provider sent the browser
  // back to, exactly as requested, and `session_id` names the flow createAuthUri began.
  // No postBody; the provider's tokens come back too (returnIdpCredential).
  static std::unique_ptr<VerifyAssertionRequest> FromRedirect(App& app, const char* api_key,
                                                              const std::string& request_uri,
                                                              const std::string& session_id);

  // Appends "&<name>=<encoded value>" to postBody and regenerates the body. A null
  // value is logged as `missing_log` and appends nothing.
  void AppendParameter(std::string_view name, const char* value, const char* missing_log);

  VerifyAssertionRequest(App& app, const char* api_key, RedirectTag);
};

class VerifyAssertionResponse : public AuthResponse {
 public:
  bool need_confirmation() const { return data()->needConfirmation; }
  const std::string& local_id() const { return data()->localId; }
  const std::string& id_token() const { return data()->idToken; }
  const std::string& refresh_token() const { return data()->refreshToken; }
  [[nodiscard]] std::optional<std::int64_t> expiration_time() const {
    return ExpirationTime(fetch_time(), data()->expiresIn);
  }
  const std::string& provider_id() const { return data()->providerId; }
  const std::string& raw_user_info() const { return data()->rawUserInfo; }
  bool is_new_user() const { return data()->isNewUser; }
};

}  // namespace nimbus::auth
