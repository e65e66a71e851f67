// The steps User's operations share: whether somebody is signed in, the token step that
// puts the user's fresh ID token into a request, failing with a sign-out when the server
// disowned the user, and the setAccountInfo round that folds the answer into the user.
#pragma once

#include <memory>
#include <string>

#include "nimbus/auth/jobs/auth_job.h"
#include "nimbus/auth/jobs/id_token.h"
#include "nimbus/auth/persistence/user_data_persist.h"
#include "nimbus/auth/rpc/auth_request.h"
#include "nimbus/auth/rpc/error_mapping.h"
#include "nimbus/auth/rpc/set_account_info.h"
#include "nimbus/auth/state/auth_data.h"
#include "nimbus/auth/state/current_user.h"

namespace nimbus::auth {

// Whether somebody is signed in now. Any thread; takes the user lock.
bool SignedIn(AuthData* data);

// Fails the promise, first signing `uid` out when the server disowned them (and they are
// still the one signed in).
template <typename T>
void FailSigningOut(AuthData* data, const Promise<T>& promise, int code, const std::string& uid) {
  if (IsSignOutError(code)) SignOutUserIfCurrent(data, uid);
  promise.Fail(code);
}

// Queues `request` behind the token step for the user `uid` the operation was called
// for: that user's fresh ID token goes into the request, or the promise fails with the
// refresh's code (another user in place: nothing is sent). `run` performs the request.
template <typename T, typename Run>
void ScheduleWithTokenStep(AuthData* data, const Promise<T>& promise, const std::string& uid,
                           std::unique_ptr<AuthRequest> request, Run run) {
  std::shared_ptr<AuthRequest> owned(std::move(request));
  ScheduleJob(data, [data, promise, uid, owned, run] {
    const TokenResult token =
        EnsureFreshToken(data, /*force_refresh=*/false, /*notify=*/true, &uid);
    if (token.error != kAuthErrorNone) {
      promise.Fail(token.error);
      return;
    }
    owned->SetIdToken(token.token.c_str());
    run(*owned);
  });
}

// Performs `request` for the user `uid`: an error answer fails the promise (signing `uid`
// out when the server disowned them), and so does a success without the account. True
// when the answer carries the account. Scheduler thread only; blocks.
template <typename Response, typename T>
bool PerformForAccount(AuthData* data, AuthRequest& request, Response& response,
                       const Promise<T>& promise, const std::string& uid) {
  PerformRequest(data, request, response);
  if (!response.IsSuccessful()) {
    FailSigningOut(data, promise, response.error_code(), uid);
    return false;
  }
  if (!response.has_account()) {
    FailIncomplete(promise, "account");
    return false;
  }
  return true;
}

// Folds a setAccountInfo answer into the current user while that is still `uid`; else
// CheckCurrentUser's code. kAuthErrorFailure when the answer carried a new token with an
// unusable lifetime. Nothing changes on failure.
int MergeAccountInfo(AuthData* data, const std::string& uid,
                     const SetAccountInfoResponse& response);

// The setAccountInfo operations for `uid`: merge, store, then `finish` completes the
// promise.
template <typename T, typename Finish>
Future<T> UpdateAccount(AuthData* data, const Promise<T>& promise, const std::string& uid,
                        std::unique_ptr<SetAccountInfoRequest> request, Finish finish) {
  ScheduleWithTokenStep(data, promise, uid, std::move(request),
                        [data, promise, uid, finish](AuthRequest& r) {
    SetAccountInfoResponse response;
    if (!PerformForAccount(data, r, response, promise, uid)) return;
    if (const int error = MergeAccountInfo(data, uid, response); error != kAuthErrorNone) {
      promise.Fail(error);
      return;
    }
    StoreCurrentUser(data);
    finish(promise);
  });
  return promise.future();
}

}  // namespace nimbus::auth
