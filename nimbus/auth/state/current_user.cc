// Replacing and clearing the current user, with the notifications that follow.
#include "nimbus/auth/state/current_user.h"

#include <memory>
#include <mutex>

#include "nimbus/auth/auth.h"
#include "nimbus/auth/auth_error.h"
#include "nimbus/auth/rpc/get_account_info.h"
#include "nimbus/auth/state/auth_data.h"

namespace nimbus::auth {
namespace {

// Copies `account` over the current user's account fields and provider entries. Somebody
// is signed in.
void OverwriteAccountLocked(AuthData* data, const AccountInfoResult& account)
    NIMBUS_REQUIRES(data->user_mutex) {
  UserRecord& user = *data->user_record;
  const UserRecord& from = account.record;
  // The tokens, expiration_time and provider_id are left out on purpose: an account look-up fills
  // none of them, so copying them would wipe the session.
  user.uid = from.uid;
  user.email = from.email;
  user.display_name = from.display_name;
  user.photo_url = from.photo_url;
  user.phone_number = from.phone_number;
  user.is_email_verified = from.is_email_verified;
  user.has_password = from.has_password;
  user.creation_time = from.creation_time;
  user.last_sign_in_time = from.last_sign_in_time;
  // The flag is only cleared here, never set. An e-mail without a password, or a password flag
  // without an e-mail, leaves it as it was.
  if (!user.email.empty() && user.has_password) user.is_anonymous = false;
  // The list is rebuilt, not merged, so a provider missing from the account disappears. Pointers
  // to the old entries dangle after this.
  data->provider_entries.clear();
  for (const UserInfoFields& fields : account.providers) {
    data->provider_entries.push_back(std::make_unique<UserInfoInterfaceImpl>(fields));
  }
}

// Installs `result` when `expected_uid` is null or still the current user's; the check and
// the change happen under one lock. Notifies outside it.
int Install(AuthData* data, const AuthenticationResult& result, const std::string* expected_uid,
            AuthResult* out) {
  // Stays empty when nobody was signed in, so the comparisons below treat a first sign-in as a
  // change from "" to the new uid and token.
  UserRecord old_record;
  std::string new_uid;
  {
    PlainLock lock(data->user_mutex);
    if (expected_uid != nullptr) {
      if (const int error = CheckUserRecord(data->user_record.get(), *expected_uid); error != kAuthErrorNone) {
        return error;
      }
    }
    if (data->user_record != nullptr) old_record = *data->user_record;
    // The whole record is replaced, tokens included; a valid account is then laid over it, so its
    // values win, even the empty ones.
    data->user_record = std::make_unique<UserRecord>(result.record);
    if (result.account.valid) OverwriteAccountLocked(data, result.account);
    // Read after the merge, because the account may have overwritten the uid.
    new_uid = data->user_record->uid;
    ++data->user_changes;
  }
  // The two comparisons are independent. When "a" signs in again with a new token, only the
  // ID-token listeners are told; when "b" replaces "a", the auth-state listeners are told as well.
  if (new_uid != old_record.uid) NotifyAuthStateListeners(data);
  if (result.record.id_token != old_record.id_token) NotifyIdTokenListeners(data);
  out->additional_user_info = result.info;
  out->user = data->current_user;
  return kAuthErrorNone;
}

}  // namespace

// Installs without a uid check, whoever is signed in. result.error is not looked at on this path,
// so the caller must have ruled out a failed result before.
AuthResult MakeCurrentUser(AuthData* data, const AuthenticationResult& result) {
  AuthResult auth_result;
  (void)Install(data, result, nullptr, &auth_result);  // cannot fail without a check
  return auth_result;
}

int UpdateCurrentUser(AuthData* data, const std::string& uid, const AuthenticationResult& result,
                      AuthResult* out) {
  return Install(data, result, &uid, out);
}

// The check comes first because it also rules out a null record, which OverwriteAccountLocked
// dereferences. Unlike Install and SignOut, this leaves user_changes alone.
int ReloadCurrentUser(AuthData* data, const std::string& uid, const AccountInfoResult& account) {
  PlainLock lock(data->user_mutex);
  if (const int error = CheckUserRecord(data->user_record.get(), uid); error != kAuthErrorNone) return error;
  OverwriteAccountLocked(data, account);
  return kAuthErrorNone;
}

// Marks the account valid without asking the response, so the caller must have tested
// has_account(). Fields the response does not supply, such as the tokens, keep their defaults.
AccountInfoResult AccountFromLookUp(const GetAccountInfoResponse& response) {
  AccountInfoResult account;
  account.valid = true;
  UserRecord& record = account.record;
  record.uid = response.local_id();
  record.email = response.email();
  record.display_name = response.display_name();
  record.photo_url = response.photo_url();
  record.phone_number = response.phone_number();
  record.is_email_verified = response.email_verified();
  record.has_password = response.has_password();
  record.last_sign_in_time = response.last_login_at();
  record.creation_time = response.created_at();
  account.providers = ProviderFields(response.provider_user_infos());
  return account;
}

std::vector<UserInfoFields> ProviderFields(const std::vector<ProviderUserInfo>& infos) {
  std::vector<UserInfoFields> fields;
  fields.reserve(infos.size());
  for (const ProviderUserInfo& info : infos) {
    // The values must follow the member order of UserInfoFields. All six members are strings, so
    // two swapped values would still compile.
    fields.push_back({info.uid, info.email, info.display_name, info.photo_url, info.provider_id,
                      info.phone_number});
  }
  return fields;
}

int CheckUserRecord(const UserRecord* current, const std::string& uid) {
  if (current == nullptr) return kAuthErrorNoSignedInUser;
  return current->uid == uid ? kAuthErrorNone : kAuthErrorUserMismatch;
}

// The answer may be outdated once the lock is released. Code that goes on to change the user has
// to check and change under one lock, as Install does.
int CheckCurrentUser(AuthData* data, const std::string& uid) {
  PlainLock lock(data->user_mutex);
  return CheckUserRecord(data->user_record.get(), uid);
}

std::string CurrentUid(AuthData* data) {
  PlainLock lock(data->user_mutex);
  return data->user_record != nullptr ? data->user_record->uid : std::string();
}

namespace {

// Shared body of both sign-outs: a null `expected_uid` signs out whoever is there, otherwise
// another user is left untouched. False means nothing changed and nobody was told.
bool SignOut(AuthData* data, const std::string* expected_uid) {
  UserRecord old_record;
  {
    PlainLock lock(data->user_mutex);
    if (data->user_record == nullptr) return false;
    if (expected_uid != nullptr && data->user_record->uid != *expected_uid) return false;
    // Copied before the reset, since the decision whom to notify is made after the lock is
    // released and the record is gone.
    old_record = *data->user_record;
    data->user_record.reset();
    data->provider_entries.clear();
    ++data->user_changes;
  }
  // Each group hears only of what was lost: a record with a uid but no ID token tells the
  // auth-state listeners alone.
  if (!old_record.uid.empty()) NotifyAuthStateListeners(data);
  if (!old_record.id_token.empty()) NotifyIdTokenListeners(data);
  return true;
}

}  // namespace

void SignOutUser(AuthData* data) { (void)SignOut(data, nullptr); }

bool SignOutUserIfCurrent(AuthData* data, const std::string& uid) { return SignOut(data, &uid); }

}  // namespace nimbus::auth
