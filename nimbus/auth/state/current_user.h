// The current user of one Auth: what a sign-in produced, installing it, reloading it,
// signing out, and the checks that results of jobs started for a user still apply.
#pragma once

#include <string>
#include <vector>

#include "nimbus/auth/auth_result.h"
#include "nimbus/auth/user_record.h"

namespace nimbus::auth {

class GetAccountInfoResponse;
struct ProviderUserInfo;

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

// The rule for results of jobs started for the signed-in user `uid` (everything but the
// sign-ins): they apply only while that user is still the current one.

// The current user's uid; empty when nobody is signed in. Any thread.
std::string CurrentUid(AuthData* data);

// kAuthErrorNone while `uid` is the current user's; kAuthErrorNoSignedInUser when nobody is
// signed in; kAuthErrorUserMismatch when somebody else is. Any thread.
[[nodiscard]] int CheckCurrentUser(AuthData* data, const std::string& uid);
// The same for the current user record `current` (null: nobody signed in), read by the
// caller under the user lock. Pure.
[[nodiscard]] int CheckUserRecord(const UserRecord* current, const std::string& uid);

// MakeCurrentUser for a job started for `uid`: installs `result` and fills `out` only while
// `uid` is still the current user's (checked under the same lock as the change); otherwise
// changes nothing and returns CheckCurrentUser's code. Any thread.
[[nodiscard]] int UpdateCurrentUser(AuthData* data, const std::string& uid,
                                    const AuthenticationResult& result, AuthResult* out);

// What a reload does to the user `uid`: overwrites the current user's account fields (uid,
// e-mail, names, photo, phone number, verified and password flags, times; empty values
// too) and provider entries with `account`, keeping the tokens, while `uid` is the current
// user's (checked under the same lock as the change); otherwise changes nothing and returns
// CheckCurrentUser's code. Nobody is notified, nothing is stored. Any thread.
[[nodiscard]] int ReloadCurrentUser(AuthData* data, const std::string& uid,
                                    const AccountInfoResult& account);

// The account of a getAccountInfo answer that has_account(). Pure; any thread.
AccountInfoResult AccountFromLookUp(const GetAccountInfoResponse& response);

// The provider entries of an answer as the user keeps them, in order. Pure; any thread.
std::vector<UserInfoFields> ProviderFields(const std::vector<ProviderUserInfo>& infos);

// SignOutUser, but only while `uid` is the current user's; true when it signed out.
bool SignOutUserIfCurrent(AuthData* data, const std::string& uid);

}  // namespace nimbus::auth
