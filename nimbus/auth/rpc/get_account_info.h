// getAccountInfo: the account record behind an ID token.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nimbus/auth/rpc/auth_request.h"
#include "nimbus/auth/rpc/auth_response.h"

namespace nimbus::auth {

class GetAccountInfoRequest : public AuthRequest {
 public:
  // A null ID token is logged and left out.
  GetAccountInfoRequest(App& app, const char* api_key, const char* id_token);
};

// Only the first user of the answer is read; none reads as an empty user.
class GetAccountInfoResponse : public AuthResponse {
 public:
  // Whether the answer holds an account (a first user with a uid) to read.
  bool has_account() const { return body_parsed() && !local_id().empty(); }
  const std::string& local_id() const { return user().localId; }
  const std::string& email() const { return user().email; }
  const std::string& display_name() const { return user().displayName; }
  const std::string& photo_url() const { return user().photoUrl; }
  bool email_verified() const { return user().emailVerified; }
  // Whether the account has a password (the hash itself is never exposed).
  bool has_password() const { return !user().passwordHash.empty(); }
  const std::string& phone_number() const { return user().phoneNumber; }
  std::int64_t last_login_at() const { return user().lastLoginAt; }
  std::int64_t created_at() const { return user().createdAt; }
  std::vector<ProviderUserInfo> provider_user_infos() const {
    return ProviderInfos(user().providerUserInfo);
  }

 private:
  const fbs::UserT& user() const;
};

}  // namespace nimbus::auth
