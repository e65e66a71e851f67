// Ensure-fresh-token and the token job.
#include "nimbus/auth/jobs/id_token.h"

#include <mutex>
#include <string>

#include "nimbus/auth/auth.h"
#include "nimbus/auth/clock.h"
#include "nimbus/auth/jobs/auth_job.h"
#include "nimbus/auth/rpc/error_mapping.h"
#include "nimbus/auth/rpc/secure_token.h"
#include "nimbus/auth/state/auth_data.h"
#include "nimbus/auth/state/auth_platform_state.h"
#include "nimbus/auth/state/current_user.h"
#include "nimbus/log/check.h"
#include "nimbus/log/log.h"

namespace nimbus::auth {
namespace {

// Seconds before expiry at which a token counts as stale.
constexpr std::int64_t kRefreshMarginSeconds = 300;

}  // namespace

TokenResult EnsureFreshToken(AuthData* data, bool force_refresh, bool notify,
                             const std::string* for_uid) {
  NIMBUS_CHECK(data != nullptr, "auth_data");
  std::string refresh_token;
  std::string uid;
  {
    PlainLock lock(data->user_mutex);
    const UserRecord* user = data->user_record.get();
    if (user == nullptr) return {kAuthErrorNoSignedInUser, {}};
    // Never a token of somebody else for a request made for `for_uid`.
    if (for_uid != nullptr && user->uid != *for_uid) return {kAuthErrorUserMismatch, {}};
    const std::int64_t now_seconds = GetClock().NowMs() / 1000;
    const bool stale = force_refresh || user->id_token.empty() ||
                       now_seconds + kRefreshMarginSeconds >= user->expiration_time;
    if (!stale) return {kAuthErrorNone, user->id_token};
    refresh_token = user->refresh_token;
    uid = user->uid;
  }
  SecureTokenRequest request(*data->app, data->platform->api_key().c_str(),
                             refresh_token.c_str());
  SecureTokenResponse response;
  PerformRequest(data, request, response);
  if (!response.IsSuccessful()) {
    const int error = response.error_code();
    // From the token service, an invalid user token means an unknown refresh token: it can
    // never work again, so the user goes as for an expired one.
    if (IsSignOutError(error) || error == kAuthErrorInvalidUserToken) {
      NIMBUS_CHECK(data->auth != nullptr, "auth");
      SignOutUserIfCurrent(data, uid);
    }
    return {error, {}};
  }
  const std::string& id_token = response.id_token();
  if (id_token.empty()) {
    LogError("Auth: the token service's answer has no ID token.");
    return {kAuthErrorFailure, {}};
  }
  const std::optional<std::int64_t> expiration = response.expiration_time();
  if (!expiration) {
    LogError("Auth: the token service sent an invalid token lifetime.");
    return {kAuthErrorFailure, {}};
  }
  const std::string& new_refresh_token = response.refresh_token();
  bool changed = false;
  {
    PlainLock lock(data->user_mutex);
    // The tokens belong to the user whose refresh token was sent, and to nobody else.
    if (const int error = CheckUserRecord(data->user_record.get(), uid);
        error != kAuthErrorNone) {
      return {error, {}};
    }
    UserRecord* user = data->user_record.get();
    if (id_token != user->id_token) {
      user->id_token = id_token;
      user->access_token = id_token;
      user->expiration_time = *expiration;
      changed = true;
    }
    if (!new_refresh_token.empty()) user->refresh_token = new_refresh_token;
  }
  if (changed && notify) NotifyIdTokenListeners(data);
  return {kAuthErrorNone, id_token};
}

Future<std::string> RequestIdToken(AuthData* data, bool force_refresh, int slot) {
  Promise<std::string> promise(data, slot);
  std::string uid;
  bool signed_in = false;
  {
    PlainLock lock(data->user_mutex);
    signed_in = data->user_record != nullptr;
    if (signed_in) uid = data->user_record->uid;
  }
  if (!signed_in) {
    promise.Fail(kAuthErrorNoSignedInUser);
    return promise.future();
  }
  ScheduleJob(data, [data, promise, force_refresh, uid] {
    TokenResult result = EnsureFreshToken(data, force_refresh, /*notify=*/true, &uid);
    if (result.error != kAuthErrorNone) {
      promise.Fail(result.error);
    } else {
      promise.Complete(result.token);
    }
  });
  return promise.future();
}

}  // namespace nimbus::auth
