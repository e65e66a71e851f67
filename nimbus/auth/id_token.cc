// Ensure-fresh-token and the token job.
#include "nimbus/auth/id_token.h"

#include <mutex>

#include "nimbus/auth/auth.h"
#include "nimbus/auth/auth_data.h"
#include "nimbus/auth/auth_job.h"
#include "nimbus/auth/auth_platform_state.h"
#include "nimbus/auth/authentication_result.h"
#include "nimbus/auth/clock.h"
#include "nimbus/auth/error_mapping.h"
#include "nimbus/auth/secure_token.h"
#include "nimbus/log/log.h"

namespace nimbus::auth {
namespace {

// Seconds before expiry at which a token counts as stale.
constexpr std::int64_t kRefreshMarginSeconds = 300;

}  // namespace

TokenResult EnsureFreshToken(AuthData* data, bool force_refresh, bool notify) {
  if (data == nullptr) {
    LogAssert("auth_data");
    return {kAuthErrorFailure, {}};
  }
  std::string refresh_token;
  {
    std::lock_guard<std::recursive_mutex> lock(data->user_mutex);
    const UserRecord* user = data->user_record.get();
    if (user == nullptr) return {kAuthErrorNoSignedInUser, {}};
    const std::int64_t now_seconds = GetClock().NowMs() / 1000;
    const bool stale = force_refresh || user->id_token.empty() ||
                       now_seconds + kRefreshMarginSeconds >= user->expiration_time;
    if (!stale) return {kAuthErrorNone, user->id_token};
    refresh_token = user->refresh_token;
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
      if (data->auth == nullptr) {
        LogAssert("auth");
      } else {
        SignOutUser(data);
      }
    }
    return {error, {}};
  }
  const std::optional<std::int64_t> expiration = response.expiration_time();
  if (!expiration) {
    LogError("Auth: the token service sent an invalid token lifetime.");
    return {kAuthErrorFailure, {}};
  }
  const std::string& id_token = response.id_token();
  const std::string& new_refresh_token = response.refresh_token();
  bool changed = false;
  if (!id_token.empty() || !new_refresh_token.empty()) {
    std::lock_guard<std::recursive_mutex> lock(data->user_mutex);
    UserRecord* user = data->user_record.get();
    if (user == nullptr) return {kAuthErrorNoSignedInUser, {}};
    if (!id_token.empty() && id_token != user->id_token) {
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
  bool signed_in = false;
  {
    std::lock_guard<std::recursive_mutex> lock(data->user_mutex);
    signed_in = data->user_record != nullptr;
  }
  if (!signed_in) {
    promise.Fail(kAuthErrorNoSignedInUser);
    return promise.future();
  }
  ScheduleJob(data, [data, promise, force_refresh] {
    TokenResult result = EnsureFreshToken(data, force_refresh, /*notify=*/true);
    if (result.error != kAuthErrorNone) {
      promise.Fail(result.error);
    } else {
      promise.Complete(result.token);
    }
  });
  return promise.future();
}

}  // namespace nimbus::auth
