// Replacing and clearing the current user, with the notifications that follow.
#include "nimbus/auth/authentication_result.h"

#include <memory>
#include <mutex>

#include "nimbus/auth/auth.h"
#include "nimbus/auth/auth_data.h"
#include "nimbus/auth/auth_error.h"

namespace nimbus::auth {
namespace {

// Caller holds user_mutex.
int CheckCurrentUserLocked(const AuthData* data, const std::string& uid) {
  // Tested first because the comparison below dereferences the record. With "a" signed in, asking
  // for "a" gives kAuthErrorNone and asking for "b" gives kAuthErrorUserMismatch.
  if (data->user_record == nullptr) return kAuthErrorNoSignedInUser;
  return data->user_record->uid == uid ? kAuthErrorNone : kAuthErrorUserMismatch;
}

// Installs `result` when `expected_uid` is null or still the current user's; the check and
// the change happen under one lock. Notifies outside it.
int Install(AuthData* data, const AuthenticationResult& result, const std::string* expected_uid,
            AuthResult* out) {
  UserRecord old_record;
  std::string new_uid;
  {
    std::lock_guard<std::recursive_mutex> lock(data->user_mutex);
    if (expected_uid != nullptr) {
      if (const int error = CheckCurrentUserLocked(data, *expected_uid); error != kAuthErrorNone) {
        return error;
      }
    }
    if (data->user_record != nullptr) old_record = *data->user_record;
    data->user_record = std::make_unique<UserRecord>(result.record);
    UserRecord& user = *data->user_record;
    if (result.account.valid) {
      const UserRecord& account = result.account.record;
      user.uid = account.uid;
      user.email = account.email;
      user.display_name = account.display_name;
      user.photo_url = account.photo_url;
      user.phone_number = account.phone_number;
      user.is_email_verified = account.is_email_verified;
      user.has_password = account.has_password;
      user.creation_time = account.creation_time;
      user.last_sign_in_time = account.last_sign_in_time;
      if (!user.email.empty() && user.has_password) user.is_anonymous = false;
      data->provider_entries.clear();
      for (const UserInfoFields& fields : result.account.providers) {
        data->provider_entries.push_back(std::make_unique<UserInfoInterfaceImpl>(fields));
      }
    }
    new_uid = user.uid;
    ++data->user_changes;
  }
  if (new_uid != old_record.uid) NotifyAuthStateListeners(data);
  if (result.record.id_token != old_record.id_token) NotifyIdTokenListeners(data);
  out->additional_user_info = result.info;
  out->user = data->current_user;
  return kAuthErrorNone;
}

}  // namespace

AuthResult MakeCurrentUser(AuthData* data, const AuthenticationResult& result) {
  AuthResult auth_result;
  (void)Install(data, result, nullptr, &auth_result);  // cannot fail without a check
  return auth_result;
}

int UpdateCurrentUser(AuthData* data, const std::string& uid, const AuthenticationResult& result,
                      AuthResult* out) {
  return Install(data, result, &uid, out);
}

int CheckCurrentUser(AuthData* data, const std::string& uid) {
  std::lock_guard<std::recursive_mutex> lock(data->user_mutex);
  return CheckCurrentUserLocked(data, uid);
}

// The uid may be outdated as soon as the lock is released, so a job that captured it has to pass
// it back through a checked call such as UpdateCurrentUser.
std::string CurrentUid(AuthData* data) {
  std::lock_guard<std::recursive_mutex> lock(data->user_mutex);
  return data->user_record != nullptr ? data->user_record->uid : std::string();
}

namespace {

// A null expected_uid signs out whoever is current. Of two calls in a row, the second finds no
// record and returns false without notifying anyone.
bool SignOut(AuthData* data, const std::string* expected_uid) {
  UserRecord old_record;
  {
    std::lock_guard<std::recursive_mutex> lock(data->user_mutex);
    if (data->user_record == nullptr) return false;
    if (expected_uid != nullptr && data->user_record->uid != *expected_uid) return false;
    // Copied before the reset so that the choice of listeners can be made after the lock is gone.
    old_record = *data->user_record;
    data->user_record.reset();
    data->provider_entries.clear();
    ++data->user_changes;
  }
  // The same comparison as in Install, with the new state being empty: a record without a uid or
  // without a token gives the matching listeners nothing to hear.
  if (!old_record.uid.empty()) NotifyAuthStateListeners(data);
  if (!old_record.id_token.empty()) NotifyIdTokenListeners(data);
  return true;
}

}  // namespace

void SignOutUser(AuthData* data) { (void)SignOut(data, nullptr); }

bool SignOutUserIfCurrent(AuthData* data, const std::string& uid) { return SignOut(data, &uid); }

}  // namespace nimbus::auth
