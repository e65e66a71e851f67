// User operations: token, reload, delete, verification mail, updates and unlinking.
#include <memory>
#include <mutex>
#include <string>

#include "nimbus/app/app.h"
#include "nimbus/auth/auth.h"
#include "nimbus/auth/auth_result.h"
#include "nimbus/auth/clock.h"
#include "nimbus/auth/credential.h"
#include "nimbus/auth/federated_oauth_provider.h"
#include "nimbus/auth/flows/provider_flows.h"
#include "nimbus/auth/flows/sign_in_steps.h"
#include "nimbus/auth/flows/text_arguments.h"
#include "nimbus/auth/jobs/auth_job.h"
#include "nimbus/auth/jobs/id_token.h"
#include "nimbus/auth/persistence/user_data_persist.h"
#include "nimbus/auth/provider_ids.h"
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

constexpr std::int64_t kTokenMarginSeconds = 300;

bool SignedIn(AuthData* data) {
  PlainLock lock(data->user_mutex);
  return data->user_record != nullptr;
}

std::string CurrentIdToken(AuthData* data) {
  PlainLock lock(data->user_mutex);
  return data->user_record != nullptr ? data->user_record->id_token : std::string();
}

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

// The setAccountInfo operations for `uid`: merge, store, then `finish` completes the
// promise.
template <typename T, typename Finish>
Future<T> UpdateAccount(AuthData* data, const Promise<T>& promise, const std::string& uid,
                        std::unique_ptr<SetAccountInfoRequest> request, Finish finish) {
  ScheduleWithTokenStep(data, promise, uid, std::move(request),
                        [data, promise, uid, finish](AuthRequest& r) {
    SetAccountInfoResponse response;
    PerformRequest(data, r, response);
    if (!response.IsSuccessful()) {
      FailSigningOut(data, promise, response.error_code(), uid);
      return;
    }
    if (!response.has_account()) {
      FailIncomplete(promise, "account");
      return;
    }
    if (const int error = MergeAccountInfo(data, uid, response); error != kAuthErrorNone) {
      promise.Fail(error);
      return;
    }
    StoreCurrentUser(data);
    finish(promise);
  });
  return promise.future();
}

void CompleteVoid(const Promise<void>& promise) { promise.Complete(); }

// The plain requests (no change to the user): success completes, failure fails.
template <typename Response>
Future<void> SimpleUserRequest(AuthData* data, int slot, std::unique_ptr<AuthRequest> request) {
  Promise<void> promise(data, slot);
  ScheduleWithTokenStep(data, promise, CurrentUid(data), std::move(request),
                        [data, promise](AuthRequest& r) {
    PerformAndComplete<Response>(data, r, promise);
  });
  return promise.future();
}

const char* LanguageOrNull(const std::string& language) {
  return language.empty() ? nullptr : language.c_str();
}

// Checks a reauthentication credential and queues the sign-in without token step;
// `finish` gets the new AuthResult once the uid is known to be the current one.
template <typename T, typename Finish>
Future<T> ReauthenticateInternal(AuthData* data, int slot, const Credential& credential,
                                 Finish finish) {
  Promise<T> promise(data, slot);
  if (const Status status = CheckCredential(credential); !status.ok()) {
    promise.Fail(status.code(), status.message_or_null());
    return promise.future();
  }
  const std::string provider = credential.provider();
  std::shared_ptr<AuthRequest> request = MakeCredentialRequest(
      credential.impl(), *data->app, data->platform->api_key().c_str(), /*linking=*/false);
  if (request == nullptr) {
    LogError("auth_data && request && callback");
    return Future<T>();
  }
  const std::string uid = CurrentUid(data);
  ScheduleJob(data, [data, promise, request, provider, finish, uid] {
    const AuthenticationResult result = RunCredentialSignIn(data, *request, provider, false);
    AuthResult auth_result;
    if (const int error = ApplyResultForUser(data, uid, result, /*same_account=*/true, &auth_result);
        error != kAuthErrorNone) {
      promise.Fail(error);
      return;
    }
    finish(promise, auth_result);
  });
  return promise.future();
}

}  // namespace

std::vector<UserInfoInterfaceImpl> User::provider_data() const {
  std::vector<UserInfoInterfaceImpl> out;
  if (auth_data_ == nullptr) return out;
  PlainLock lock(auth_data_->user_mutex);
  if (auth_data_->user_record == nullptr) return out;
  for (const auto& entry : auth_data_->provider_entries) {
    if (entry != nullptr) out.emplace_back(entry->fields());
  }
  return out;
}

Future<std::string> User::GetIdToken(bool force_refresh) const {
  AuthData* data = auth_data_;
  if (data == nullptr) return {};
  std::string cached;
  {
    PlainLock lock(data->user_mutex);
    if (data->user_record == nullptr) return {};
    const UserRecord& user = *data->user_record;
    const std::int64_t now_s = GetClock().NowMs() / 1000;
    if (!force_refresh && !user.id_token.empty() &&
        now_s + kTokenMarginSeconds < user.expiration_time) {
      cached = user.id_token;
    }
  }
  if (cached.empty()) return RequestIdToken(data, force_refresh, kUserFn_GetToken);
  Promise<std::string> promise(data, kUserFn_GetToken);
  promise.Complete(cached);
  return promise.future();
}

Future<void> User::Reload() const {
  AuthData* data = auth_data_;
  if (data == nullptr || !SignedIn(data)) return {};
  Promise<void> promise(data, kUserFn_Reload);
  auto request = std::make_unique<GetAccountInfoRequest>(
      *data->app, data->platform->api_key().c_str(), CurrentIdToken(data).c_str());
  const std::string uid = CurrentUid(data);
  ScheduleWithTokenStep(data, promise, uid, std::move(request),
                        [data, promise, uid](AuthRequest& r) {
    GetAccountInfoResponse response;
    PerformRequest(data, r, response);
    if (!response.IsSuccessful()) {
      FailSigningOut(data, promise, response.error_code(), uid);
      return;
    }
    if (!response.has_account()) {
      FailIncomplete(promise, "account");
      return;
    }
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
  const std::string uid = CurrentUid(data);
  ScheduleWithTokenStep(data, promise, uid, std::move(request),
                        [data, promise, uid](AuthRequest& r) {
    DeleteAccountResponse response;
    if (!PerformOrFail(data, r, response, promise)) return;
    // The account is gone whoever is signed in now; only its own user is signed out.
    SignOutUserIfCurrent(data, uid);
    promise.Complete();
  });
  return promise.future();
}

Future<void> User::SendEmailVerification() const {
  AuthData* data = auth_data_;
  if (data == nullptr || !SignedIn(data)) return {};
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
  return UpdateAccount(data, promise, CurrentUid(data),
                       SetAccountInfoRequest::CreateUpdateProfileRequest(
                           *data->app, data->platform->api_key().c_str(), display_name, photo_url),
                       CompleteVoid);
}

Future<AuthResult> User::Unlink(const char* provider) const {
  AuthData* data = auth_data_;
  if (data == nullptr || !SignedIn(data)) return {};
  Promise<AuthResult> promise(data, kUserFn_Unlink);
  bool linked = false;
  if (!IsEmpty(provider)) {
    PlainLock lock(data->user_mutex);
    for (const auto& entry : data->provider_entries) {
      if (entry != nullptr && entry->provider_id() == provider) linked = true;
    }
  }
  if (!linked) {
    promise.Fail(kAuthErrorNoSuchProvider);
    return promise.future();
  }
  return UpdateAccount(data, promise, CurrentUid(data),
                       SetAccountInfoRequest::CreateUnlinkProviderRequest(
                           *data->app, data->platform->api_key().c_str(), provider),
                       [data](const Promise<AuthResult>& done) {
                         AuthResult result;
                         result.user = data->current_user;
                         done.Complete(result);
                       });
}

Future<AuthResult> User::LinkWithCredential(const Credential& credential) const {
  AuthData* data = auth_data_;
  if (data == nullptr || !SignedIn(data)) return {};
  Promise<AuthResult> promise(data, kUserFn_LinkWithCredential);
  if (const Status status = CheckCredential(credential); !status.ok()) {
    promise.Fail(status.code(), status.message_or_null());
    return promise.future();
  }
  const std::string provider = credential.provider();
  // A sign-in link proves the address of the "password" provider entry.
  const std::string entry_provider =
      provider == kEmailLinkSignInMethod ? kEmailPasswordProviderId : provider;
  bool linked = false;
  {
    PlainLock lock(data->user_mutex);
    for (const auto& entry : data->provider_entries) {
      if (entry == nullptr) {
        LogError("Null provider data");
        continue;
      }
      if (entry->provider_id() == entry_provider) {
        linked = true;
        break;
      }
    }
  }
  // Completed outside the user lock: its callbacks may read the user.
  if (linked) {
    promise.Fail(kAuthErrorProviderAlreadyLinked);
    return promise.future();
  }
  std::unique_ptr<AuthRequest> request = MakeCredentialRequest(
      credential.impl(), *data->app, data->platform->api_key().c_str(), /*linking=*/true);
  if (request == nullptr) {
    LogError("auth_data && request && callback");
    return {};
  }
  const bool email = provider == kEmailPasswordProviderId;
  const bool email_link = provider == kEmailLinkSignInMethod;
  const std::string uid = CurrentUid(data);
  ScheduleWithTokenStep(data, promise, uid, std::move(request),
                        [data, promise, provider, email, email_link, uid](AuthRequest& r) {
    const AuthenticationResult result = RunCredentialSignIn(data, r, provider, true);
    if (result.error != kAuthErrorNone) {
      // Only a federated link signs out when the server disowns the user.
      if (email || email_link) {
        promise.Fail(result.error);
      } else {
        FailSigningOut(data, promise, result.error, uid);
      }
      return;
    }
    AuthResult auth_result;
    if (const int error = UpdateCurrentUser(data, uid, result, &auth_result);
        error != kAuthErrorNone) {
      promise.Fail(error);
      return;
    }
    if (email) NotifyIdTokenListeners(data);
    // The uid stays, so no auth-state change stores the linked account for us.
    StoreCurrentUser(data);
    promise.Complete(auth_result);
  });
  return promise.future();
}

Future<void> User::Reauthenticate(const Credential& credential) const {
  AuthData* data = auth_data_;
  if (data == nullptr || !SignedIn(data)) return {};
  return ReauthenticateInternal<void>(
      data, kUserFn_Reauthenticate, credential,
      [](const Promise<void>& promise, const AuthResult&) { promise.Complete(); });
}

Future<AuthResult> User::ReauthenticateAndRetrieveData(const Credential& credential) const {
  AuthData* data = auth_data_;
  if (data == nullptr || !SignedIn(data)) return {};
  return ReauthenticateInternal<AuthResult>(
      data, kUserFn_ReauthenticateAndRetrieveData, credential,
      [](const Promise<AuthResult>& promise, const AuthResult& result) {
        promise.Complete(result);
      });
}

// A null provider is a caller's mistake: logged, not fatal.
Future<AuthResult> User::LinkWithProvider(FederatedAuthProvider* provider) const {
  AuthData* data = auth_data_;
  if (data == nullptr) return {};
  if (provider == nullptr) {
    LogError("LinkWithProvider: provider is null");
    return {};
  }
  if (!SignedIn(data)) return {};
  Promise<AuthResult> promise(data, kUserFn_LinkWithProvider);
  const auto* oauth = dynamic_cast<const FederatedOAuthProvider*>(provider);
  bool linked = false;
  if (oauth != nullptr) {
    PlainLock lock(data->user_mutex);
    for (const auto& entry : data->provider_entries) {
      if (entry != nullptr && !oauth->provider_id().empty() &&
          entry->provider_id() == oauth->provider_id()) {
        linked = true;
        break;
      }
    }
  }
  // Completed outside the user lock: its callbacks may read the user.
  if (linked) {
    promise.Fail(kAuthErrorProviderAlreadyLinked);
    return promise.future();
  }
  data->provider_flows->Start(data, promise, ProviderFlowKind::kLink, *provider, CurrentUid(data));
  return promise.future();
}

Future<AuthResult> User::ReauthenticateWithProvider(FederatedAuthProvider* provider) const {
  AuthData* data = auth_data_;
  if (data == nullptr) return {};
  if (provider == nullptr) {
    LogError("ReauthenticateWithProvider: provider is null");
    return {};
  }
  if (!SignedIn(data)) return {};
  Promise<AuthResult> promise(data, kUserFn_ReauthenticateWithProvider);
  data->provider_flows->Start(data, promise, ProviderFlowKind::kReauthenticate, *provider,
                              CurrentUid(data));
  return promise.future();
}

Future<User> User::UpdatePhoneNumberCredential(const Credential&) const {
  AuthData* data = auth_data_;
  if (data == nullptr || !SignedIn(data)) return {};
  Promise<User> promise(data, kUserFn_UpdatePhoneNumberCredential);
  promise.Fail(kAuthErrorApiNotAvailable, kPhoneAuthNotSupportedMessage);
  return promise.future();
}

}  // namespace nimbus::auth
