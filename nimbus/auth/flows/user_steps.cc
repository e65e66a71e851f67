// The steps User's operations share.
#include "nimbus/auth/flows/user_steps.h"

#include <cstdint>
#include <optional>

#include "nimbus/auth/auth.h"
#include "nimbus/auth/user.h"
#include "nimbus/log/log.h"

namespace nimbus::auth {

bool SignedIn(AuthData* data) {
  PlainLock lock(data->user_mutex);
  return data->user_record != nullptr;
}

// Folds a setAccountInfo answer into the current user while that is still `uid`; else
// CheckCurrentUser's code. kAuthErrorFailure when the answer carried a new token with an
// unusable lifetime. Nothing changes on failure.
int MergeAccountInfo(AuthData* data, const std::string& uid,
                     const SetAccountInfoResponse& response) {
  bool token_changed = false;
  {
    PlainLock lock(data->user_mutex);
    if (const int error = CheckUserRecord(data->user_record.get(), uid);
        error != kAuthErrorNone) {
      return error;
    }
    UserRecord& user = *data->user_record;
    if (!response.id_token().empty() && response.id_token() != user.id_token) {
      const std::optional<std::int64_t> expiration = response.expiration_time();
      if (!expiration) {
        LogError("Auth: the server sent an invalid token lifetime.");
        return kAuthErrorFailure;
      }
      user.id_token = response.id_token();
      user.access_token = response.id_token();
      user.expiration_time = *expiration;
      token_changed = true;
    }
    if (!response.refresh_token().empty()) user.refresh_token = response.refresh_token();
    user.uid = response.local_id();
    user.email = response.email();
    user.display_name = response.display_name();
    user.photo_url = response.photo_url();
    user.has_password = response.has_password();
    if (!user.email.empty() && user.has_password) user.is_anonymous = false;
    data->provider_entries.clear();
    for (const ProviderUserInfo& info : response.provider_user_infos()) {
      data->provider_entries.push_back(std::make_unique<UserInfoInterfaceImpl>(UserInfoFields{
          info.uid, info.email, info.display_name, info.photo_url, info.provider_id,
          info.phone_number}));
    }
  }
  if (token_changed) NotifyIdTokenListeners(data);
  return kAuthErrorNone;
}

}  // namespace nimbus::auth
