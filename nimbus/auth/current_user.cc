// Replacing and clearing the current user, with the notifications that follow.
#include "nimbus/auth/authentication_result.h"

#include <memory>
#include <mutex>

#include "nimbus/auth/auth.h"
#include "nimbus/auth/auth_data.h"

namespace nimbus::auth {

AuthResult MakeCurrentUser(AuthData* data, const AuthenticationResult& result) {
  UserRecord old_record;
  std::string new_uid;
  {
    std::lock_guard<std::recursive_mutex> lock(data->user_mutex);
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
  }
  if (new_uid != old_record.uid) NotifyAuthStateListeners(data);
  if (result.record.id_token != old_record.id_token) NotifyIdTokenListeners(data);
  AuthResult auth_result;
  auth_result.additional_user_info = result.info;
  auth_result.user = data->current_user;
  return auth_result;
}

void SignOutUser(AuthData* data) {
  UserRecord old_record;
  {
    std::lock_guard<std::recursive_mutex> lock(data->user_mutex);
    if (data->user_record != nullptr) old_record = *data->user_record;
    data->user_record.reset();
    data->provider_entries.clear();
  }
  if (!old_record.uid.empty()) NotifyAuthStateListeners(data);
  if (!old_record.id_token.empty()) NotifyIdTokenListeners(data);
}

}  // namespace nimbus::auth
