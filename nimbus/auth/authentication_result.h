// What one sign-in RPC and its account lookup produced, before it becomes the user.
#pragma once

#include <vector>

#include "nimbus/auth/auth_result.h"
#include "nimbus/auth/user_record.h"

namespace nimbus::auth {

// The account as getAccountInfo reported it; meaningful when `valid`.
struct AccountInfoResult {
  bool valid = false;
  UserRecord record;
  std::vector<UserInfoFields> providers;
};

struct AuthenticationResult {
  int error = 0;
  UserRecord record;
  AdditionalUserInfo info;
  AccountInfoResult account;
};

// Installs `result` as the current user (merging its account), notifies the
// auth-state listeners when the uid changed and the ID-token listeners when the
// token changed, and returns the AuthResult for the caller's future.
AuthResult MakeCurrentUser(AuthData* data, const AuthenticationResult& result);

// Clears the current user; notifies when somebody was signed in. Any thread.
void SignOutUser(AuthData* data);

}  // namespace nimbus::auth
