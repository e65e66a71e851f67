// setAccountInfo: e-mail, password and profile updates, provider unlinking, and applying
// a mailed code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nimbus/auth/rpc/auth_request.h"
#include "nimbus/auth/rpc/auth_response.h"

namespace nimbus::auth {

// The updates of the signed-in account ask for new tokens; their ID token comes with the
// token step.
class SetAccountInfoRequest : public AuthRequest {
 public:
  // A null e-mail is logged and left out.
  static std::unique_ptr<SetAccountInfoRequest> CreateUpdateEmailRequest(App& app,
                                                                         const char* api_key,
                                                                         const char* email);
  // A null password is logged and left out; language may be null or empty.
  static std::unique_ptr<SetAccountInfoRequest> CreateUpdatePasswordRequest(
      App& app, const char* api_key, const char* password, const char* language_code);
  // A null value leaves that attribute alone; an empty one deletes it.
  static std::unique_ptr<SetAccountInfoRequest> CreateUpdateProfileRequest(
      App& app, const char* api_key, const char* display_name, const char* photo_url);
  // A null provider id unlinks nothing.
  static std::unique_ptr<SetAccountInfoRequest> CreateUnlinkProviderRequest(App& app,
                                                                            const char* api_key,
                                                                            const char* provider);
  // Applies a verify-e-mail or change-of-address code: the code alone names the account,
  // so there is no ID token and no token step. No returnSecureToken either: without a
  // session there are no tokens to renew, and the answer carries none. A null code is
  // logged and left out.
  static std::unique_ptr<SetAccountInfoRequest> CreateApplyActionCodeRequest(App& app,
                                                                             const char* api_key,
                                                                             const char* oob_code);

 private:
  SetAccountInfoRequest(App& app, const char* api_key, bool return_secure_token = true);
};

class SetAccountInfoResponse : public AuthResponse {
 public:
  // Whether the answer holds the account (its uid) the update is merged from.
  bool has_account() const { return body_parsed() && !local_id().empty(); }
  const std::string& local_id() const { return data()->localId; }
  const std::string& email() const { return data()->email; }
  const std::string& display_name() const { return data()->displayName; }
  const std::string& photo_url() const { return data()->photoUrl; }
  bool email_verified() const { return data()->emailVerified; }
  bool has_password() const { return !data()->passwordHash.empty(); }
  const std::string& id_token() const { return data()->idToken; }
  const std::string& refresh_token() const { return data()->refreshToken; }
  [[nodiscard]] std::optional<std::int64_t> expiration_time() const {
    return ExpirationTime(fetch_time(), data()->expiresIn);
  }
  std::vector<ProviderUserInfo> provider_user_infos() const {
    return ProviderInfos(data()->providerUserInfo);
  }
};

}  // namespace nimbus::auth
