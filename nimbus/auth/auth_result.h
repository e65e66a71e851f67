// Results of the sign-in operations.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "nimbus/auth/credential.h"
#include "nimbus/auth/user.h"
#include "nimbus/util/variant.h"

namespace nimbus::auth {

// What the identity provider told about the user at sign-in.
struct AdditionalUserInfo {
  std::string provider_id;
  std::string user_name;
  std::map<Variant, Variant> profile;
  // The sign-in created the account (as the service reports it; federated sign-ins only).
  bool is_new_user = false;
  Credential updated_credential;  // always empty on this system
};

// The value of a completed sign-in future.
struct AuthResult {
  AdditionalUserInfo additional_user_info;
  Credential credential;  // always empty on this system
  User user;
};

// The value of a completed FetchProvidersForEmail future.
struct FetchProvidersResult {
  std::vector<std::string> providers;
};

}  // namespace nimbus::auth
