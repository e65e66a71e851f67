// User operations: token, reload, delete, verification mail and account updates.
#include <memory>
#include <string>

#include "nimbus/app/app.h"
#include "nimbus/auth/auth.h"
#include "nimbus/auth/auth_result.h"
#include "nimbus/auth/clock.h"
#include "nimbus/auth/flows/text_arguments.h"
#include "nimbus/auth/flows/user_steps.h"
#include "nimbus/auth/jobs/auth_job.h"
#include "nimbus/auth/jobs/id_token.h"
#include "nimbus/auth/persistence/user_data_persist.h"
#include "nimbus/auth/rpc/delete_account.h"
#include "nimbus/auth/rpc/error_mapping.h"
#include "nimbus/auth/rpc/get_account_info.h"
#include "nimbus/auth/rpc/get_oob_confirmation_code.h"
#include "nimbus/auth/rpc/set_account_info.h"
#include "nimbus/auth/state/auth_data.h"
#include "nimbus/auth/state/auth_platform_state.h"
#include "nimbus/auth/state/current_user.h"
#include "nimbus/auth/user.h"
#include "nimbus/log/log.h"

namespace nimbus::auth {
namespace {

// Starts the operations that send a request for the signed-in user. Each gives an invalid future
// without an Auth or a user, makes a promise for its slot, and queues the request under the uid
// current at the call. Account updates go through UpdateAccount and the verification mails through
// SimpleUserRequest, while Reload and Delete bring their own job. GetIdToken may answer from the
// cached token, and provider_data only reads local state.
constexpr std::int64_t kTokenMarginSeconds = 300;

std::string CurrentIdToken(AuthData* data) {
  PlainLock lock(data->user_mutex);
  return data->user_record != nullptr ? data->user_record->id_token : std::string();
}

// The finishing step that the operations with a void future hand to UpdateAccount; Unlink passes
// one that builds an AuthResult instead.
void CompleteVoid(const Promise<void>& promise) { promise.Complete(); }

// The plain requests (no change to the user): success completes, failure fails.
template <typename Response>
Future<void> SimpleUserRequest(AuthData* data, int slot, std::unique_ptr<AuthRequest> request) {
  Promise<void> promise(data, slot);
  // The job may run after this function has returned, so it holds its own copy of the promise. The
  // request is moved away here and comes back to the job as `r`.
  ScheduleWithTokenStep(data, promise, CurrentUid(data), std::move(request),
                        [data, promise](AuthRequest& r) {
    PerformAndComplete<Response>(data, r, promise);
  });
  return promise.future();
}

// An empty language becomes null, while "de" gives a pointer into `language` itself. The pointer
// holds only as long as that string lives unchanged, so callers keep it in a named local.
const char* LanguageOrNull(const std::string& language) {
  return language.empty() ? nullptr : language.c_str();
}

}  // namespace

std::vector<UserInfoInterfaceImpl> User::provider_data() const {
  std::vector<UserInfoInterfaceImpl> out;
  if (auth_data_ == nullptr) return out;
  PlainLock lock(auth_data_->user_mutex);
  if (auth_data_->user_record == nullptr) return out;
  // The fields are copied into new objects while the lock is held, so the returned list survives a
  // later clearing of provider_entries.
  for (const auto& entry : auth_data_->provider_entries) {
    if (entry != nullptr) out.emplace_back(entry->fields());
  }
  return out;
}

Future<std::string> User::GetIdToken(bool force_refresh) const {
  AuthData* data = auth_data_;
  if (data == nullptr) return {};
  // Doubles as the flag for a usable cached token: it stays empty when a refresh is forced, when
  // there is no token, or when the token is too near its end.
  std::string cached;
  {
    PlainLock lock(data->user_mutex);
    if (data->user_record == nullptr) return {};
    const UserRecord& user = *data->user_record;
    const std::int64_t now_s = GetClock().NowMs() / 1000;
    // The comparison is strict. At second 1000, a token that expires at 1301 is still used (1300 <
    // 1301), but one that expires at 1300 is not.
    if (!force_refresh && !user.id_token.empty() &&
        now_s + kTokenMarginSeconds < user.expiration_time) {
      cached = user.id_token;
    }
  }
  if (cached.empty()) return RequestIdToken(data, force_refresh, kUserFn_GetToken);
  Promise<std::string> promise(data, kUserFn_GetToken);
  // Completes on the calling thread, after the user lock is released, so a callback that reads the
  // user does not meet a lock held here.
  promise.Complete(cached);
  return promise.future();
}

Future<void> User::Reload() const {
  AuthData* data = auth_data_;
  if (data == nullptr || !SignedIn(data)) return {};
  Promise<void> promise(data, kUserFn_Reload);
  auto request = std::make_unique<GetAccountInfoRequest>(
      *data->app, data->platform->api_key().c_str(), CurrentIdToken(data).c_str());
  // Fixed at the call and carried into the job, so the answer is tied to this user and not to
  // whoever is signed in when it arrives.
  const std::string uid = CurrentUid(data);
  ScheduleWithTokenStep(data, promise, uid, std::move(request),
                        [data, promise, uid](AuthRequest& r) {
    GetAccountInfoResponse response;
    if (!PerformForAccount(data, r, response, promise, uid)) return;
    // If "b" has signed in while the look-up for "a" was under way, this returns
    // kAuthErrorUserMismatch, b's record stays as it is and the future fails.
    if (const int error = ReloadCurrentUser(data, uid, AccountFromLookUp(response));
        error != kAuthErrorNone) {
      promise.Fail(error);
      return;
    }
    promise.Complete();
  });
  return promise.future();
}

Future<void> User::Delete() const {
  AuthData* data = auth_data_;
  if (data == nullptr || !SignedIn(data)) return {};
  Promise<void> promise(data, kUserFn_Delete);
  auto request =
      std::make_unique<DeleteAccountRequest>(*data->app, data->platform->api_key().c_str());
  // Serves twice: the request is queued for this uid, and the job later signs out only this uid.
  const std::string uid = CurrentUid(data);
  ScheduleWithTokenStep(data, promise, uid, std::move(request),
                        [data, promise, uid](AuthRequest& r) {
    DeleteAccountResponse response;
    if (!PerformOrFail(data, r, response, promise)) return;
    // The account is gone whoever is signed in now; only its own user is signed out.
    SignOutUserIfCurrent(data, uid);
    // Completed after the sign-out, so a callback on the future no longer finds the deleted user
    // signed in.
    promise.Complete();
  });
  return promise.future();
}

Future<void> User::SendEmailVerification() const {
  AuthData* data = auth_data_;
  if (data == nullptr || !SignedIn(data)) return {};
  // Read now, not in the job, so a later set_language_code does not affect a mail already asked
  // for.
  const std::string language = data->platform->language_code();
  return SimpleUserRequest<GetOobConfirmationCodeResponse>(
      data, kUserFn_SendEmailVerification,
      GetOobConfirmationCodeRequest::CreateSendEmailVerificationRequest(
          *data->app, data->platform->api_key().c_str(), LanguageOrNull(language)));
}

Future<void> User::VerifyBeforeUpdateEmail(const char* new_email) const {
  AuthData* data = auth_data_;
  if (data == nullptr || !SignedIn(data)) return {};
  const std::string language = data->platform->language_code();
  return SimpleUserRequest<GetOobConfirmationCodeResponse>(
      data, kUserFn_VerifyBeforeUpdateEmail,
      GetOobConfirmationCodeRequest::CreateVerifyAndChangeEmailRequest(
          *data->app, data->platform->api_key().c_str(), new_email, LanguageOrNull(language)));
}

Future<void> User::UpdateEmail(const char* email) const {
  AuthData* data = auth_data_;
  if (data == nullptr || !SignedIn(data)) return {};
  Promise<void> promise(data, kUserFn_UpdateEmail);
  // Checked after the promise exists, so the caller gets a valid future that carries the error. An
  // invalid future is kept for a missing Auth or user.
  if (IsEmpty(email)) {
    promise.Fail(kAuthErrorMissingEmail);
    return promise.future();
  }
  return UpdateAccount(data, promise, CurrentUid(data),
                       SetAccountInfoRequest::CreateUpdateEmailRequest(
                           *data->app, data->platform->api_key().c_str(), email),
                       CompleteVoid);
}

Future<void> User::UpdatePassword(const char* password) const {
  AuthData* data = auth_data_;
  if (data == nullptr || !SignedIn(data)) return {};
  Promise<void> promise(data, kUserFn_UpdatePassword);
  if (IsEmpty(password)) {
    promise.Fail(kAuthErrorMissingPassword);
    return promise.future();
  }
  // Must be a named local: LanguageOrNull returns a pointer into it, which has to stay valid while
  // the request is built.
  const std::string language = data->platform->language_code();
  return UpdateAccount(data, promise, CurrentUid(data),
                       SetAccountInfoRequest::CreateUpdatePasswordRequest(
                           *data->app, data->platform->api_key().c_str(), password,
                           LanguageOrNull(language)),
                       CompleteVoid);
}

Future<void> User::UpdateProfile(const char* display_name, const char* photo_url) const {
  AuthData* data = auth_data_;
  if (data == nullptr || !SignedIn(data)) return {};
  Promise<void> promise(data, kUserFn_UpdateUserProfile);
  // Null and empty mean different things here, so both texts go on as they came, without the
  // IsEmpty test that UpdateEmail and UpdatePassword make.
  return UpdateAccount(data, promise, CurrentUid(data),
                       SetAccountInfoRequest::CreateUpdateProfileRequest(
                           *data->app, data->platform->api_key().c_str(), display_name, photo_url),
                       CompleteVoid);
}

}  // namespace nimbus::auth
