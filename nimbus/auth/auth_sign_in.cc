// The sign-in operations of Auth: local checks, the RPC job, the new current user.
#include <memory>
#include <optional>
#include <string>

#include "nimbus/app/app.h"
#include "nimbus/auth/auth.h"
#include "nimbus/auth/email_link.h"
#include "nimbus/auth/flows/provider_flows.h"
#include "nimbus/auth/flows/sign_in_steps.h"
#include "nimbus/auth/flows/text_arguments.h"
#include "nimbus/auth/jobs/auth_job.h"
#include "nimbus/auth/provider_credentials.h"
#include "nimbus/auth/provider_ids.h"
#include "nimbus/auth/rpc/create_auth_uri.h"
#include "nimbus/auth/rpc/email_link_signin.h"
#include "nimbus/auth/rpc/get_oob_confirmation_code.h"
#include "nimbus/auth/rpc/sign_up.h"
#include "nimbus/auth/rpc/verify_assertion.h"
#include "nimbus/auth/rpc/verify_custom_token.h"
#include "nimbus/auth/rpc/verify_password.h"
#include "nimbus/auth/state/auth_data.h"
#include "nimbus/auth/state/auth_platform_state.h"
#include "nimbus/auth/state/current_user.h"
#include "nimbus/log/log.h"

namespace nimbus::auth {
namespace {

// Schedules a sign-in job; `finish` turns the new AuthResult into the future's value.
template <typename Response, typename T, typename Finish>
void ScheduleSignIn(AuthData* data, const Promise<T>& promise,
                    std::unique_ptr<AuthRequest> request, Finish finish) {
  std::shared_ptr<AuthRequest> owned(std::move(request));
  // A new sign-in ends a provider flow still waiting for the browser.
  data->provider_flows->CancelPending();
  ScheduleJob(data, [data, promise, owned, finish] {
    const AuthenticationResult result = RunSignIn<Response>(data, *owned);
    if (result.error != kAuthErrorNone) {
      promise.Fail(result.error);
      return;
    }
    promise.Complete(finish(MakeCurrentUser(data, result)));
  });
}

AuthResult AsAuthResult(AuthResult result) { return result; }
User AsUser(const AuthResult& result) { return result.user; }

template <typename T, typename Finish>
Future<T> SignInWithCredentialInternal(AuthData* data, int slot, const Credential& credential,
                                       Finish finish) {
  Promise<T> promise(data, slot);
  if (const Status status = CheckCredential(credential); !status.ok()) {
    promise.Fail(status.code(), status.message_or_null());
    return promise.future();
  }
  std::unique_ptr<AuthRequest> request = MakeCredentialRequest(
      credential.impl(), *data->app, data->platform->api_key().c_str(), /*linking=*/false);
  if (request == nullptr) {
    LogMisuse("auth_data && callback");
    return Future<T>();
  }
  if (credential.provider() == kEmailPasswordProviderId) {
    ScheduleSignIn<VerifyPasswordResponse>(data, promise, std::move(request), finish);
  } else if (credential.provider() == kEmailLinkSignInMethod) {
    ScheduleSignIn<EmailLinkSigninResponse>(data, promise, std::move(request), finish);
  } else {
    ScheduleSignIn<VerifyAssertionResponse>(data, promise, std::move(request), finish);
  }
  return promise.future();
}

// Sends a getOobConfirmationCode request; the mail going out is the whole result.
Future<void> ScheduleMail(AuthData* data, const Promise<void>& promise,
                          std::shared_ptr<AuthRequest> request) {
  ScheduleJob(data, [data, promise, request] {
    PerformAndComplete<GetOobConfirmationCodeResponse>(data, *request, promise);
  });
  return promise.future();
}

}  // namespace

Future<AuthResult> Auth::SignInWithEmailAndPassword(const char* email, const char* password) {
  AuthData* data = auth_data();
  if (data == nullptr) return {};
  Promise<AuthResult> promise(data, kAuthFn_SignInWithEmailAndPassword);
  if (IsEmpty(email)) {
    promise.Fail(kAuthErrorMissingEmail);
  } else if (IsEmpty(password)) {
    promise.Fail(kAuthErrorMissingPassword);
  } else {
    ScheduleSignIn<VerifyPasswordResponse>(
        data, promise,
        std::make_unique<VerifyPasswordRequest>(*data->app, data->platform->api_key().c_str(),
                                                email, password),
        AsAuthResult);
  }
  return promise.future();
}

Future<AuthResult> Auth::CreateUserWithEmailAndPassword(const char* email,
                                                        const char* password) {
  AuthData* data = auth_data();
  if (data == nullptr) return {};
  Promise<AuthResult> promise(data, kAuthFn_CreateUserWithEmailAndPassword);
  if (IsEmpty(email)) {
    promise.Fail(kAuthErrorMissingEmail);
  } else if (IsEmpty(password)) {
    promise.Fail(kAuthErrorMissingPassword);
  } else {
    ScheduleSignIn<SignUpNewUserResponse>(
        data, promise,
        std::make_unique<SignUpNewUserRequest>(*data->app, data->platform->api_key().c_str(),
                                               email, password, ""),
        AsAuthResult);
  }
  return promise.future();
}

Future<AuthResult> Auth::SignInAnonymously() {
  AuthData* data = auth_data();
  if (data == nullptr) return {};
  Promise<AuthResult> promise(data, kAuthFn_SignInAnonymously);
  bool anonymous = false;
  {
    PlainLock lock(data->user_mutex);
    anonymous = data->user_record != nullptr && data->user_record->is_anonymous;
  }
  if (anonymous) {
    AuthResult result;
    result.user = data->current_user;
    promise.Complete(result);
  } else {
    ScheduleSignIn<SignUpNewUserResponse>(
        data, promise,
        std::make_unique<SignUpNewUserRequest>(*data->app, data->platform->api_key().c_str()),
        AsAuthResult);
  }
  return promise.future();
}

Future<AuthResult> Auth::SignInWithCustomToken(const char* token) {
  AuthData* data = auth_data();
  if (data == nullptr) return {};
  Promise<AuthResult> promise(data, kAuthFn_SignInWithCustomToken);
  if (IsEmpty(token)) {
    promise.Fail(kAuthErrorInvalidCustomToken);
  } else {
    ScheduleSignIn<VerifyCustomTokenResponse>(
        data, promise,
        std::make_unique<VerifyCustomTokenRequest>(*data->app,
                                                   data->platform->api_key().c_str(), token),
        AsAuthResult);
  }
  return promise.future();
}

Future<User> Auth::SignInWithCredential(const Credential& credential) {
  AuthData* data = auth_data();
  if (data == nullptr) return {};
  return SignInWithCredentialInternal<User>(data, kAuthFn_SignInWithCredential, credential,
                                            AsUser);
}

Future<AuthResult> Auth::SignInAndRetrieveDataWithCredential(const Credential& credential) {
  AuthData* data = auth_data();
  if (data == nullptr) return {};
  return SignInWithCredentialInternal<AuthResult>(
      data, kAuthFn_SignInAndRetrieveDataWithCredential, credential, AsAuthResult);
}

Future<AuthResult> Auth::SignInWithProvider(FederatedAuthProvider* provider) {
  AuthData* data = auth_data();
  if (data == nullptr) return {};
  if (provider == nullptr) {
    LogMisuse("provider");
    return {};
  }
  Promise<AuthResult> promise(data, kAuthFn_SignInWithProvider);
  data->provider_flows->Start(data, promise, ProviderFlowKind::kSignIn, *provider, "");
  return promise.future();
}

void Auth::set_provider_sign_in_timeout(std::chrono::milliseconds timeout) {
  if (AuthData* data = auth_data()) data->provider_flows->set_timeout(timeout);
}

void Auth::SetBrowserOpener(std::function<bool(const std::string& url)> opener) {
  if (AuthData* data = auth_data()) data->provider_flows->set_opener(std::move(opener));
}

Future<FetchProvidersResult> Auth::FetchProvidersForEmail(const char* email) {
  AuthData* data = auth_data();
  if (data == nullptr) return {};
  Promise<FetchProvidersResult> promise(data, kAuthFn_FetchProvidersForEmail);
  if (IsEmpty(email)) {
    promise.Fail(kAuthErrorMissingEmail);
    return promise.future();
  }
  auto request = std::make_shared<CreateAuthUriRequest>(
      *data->app, data->platform->api_key().c_str(), email);
  ScheduleJob(data, [data, promise, request] {
    CreateAuthUriResponse response;
    if (!PerformOrFail(data, *request, response, promise)) return;
    // No list and no answer are different things.
    if (!response.body_parsed()) {
      LogError("Auth: the server's answer is not the expected JSON.");
      promise.Fail(kAuthErrorFailure);
      return;
    }
    promise.Complete(FetchProvidersResult{response.providers()});
  });
  return promise.future();
}

Future<void> Auth::SendPasswordResetEmail(const char* email) {
  AuthData* data = auth_data();
  if (data == nullptr) return {};
  Promise<void> promise(data, kAuthFn_SendPasswordResetEmail);
  if (IsEmpty(email)) {
    promise.Fail(kAuthErrorMissingEmail);
    return promise.future();
  }
  const std::string language = data->platform->language_code();
  std::shared_ptr<AuthRequest> request =
      GetOobConfirmationCodeRequest::CreateSendPasswordResetEmailRequest(
          *data->app, data->platform->api_key().c_str(), email,
          language.empty() ? nullptr : language.c_str());
  return ScheduleMail(data, promise, std::move(request));
}

Future<void> Auth::SendSignInLinkToEmail(const char* email, const ActionCodeSettings& settings) {
  AuthData* data = auth_data();
  if (data == nullptr) return {};
  Promise<void> promise(data, kAuthFn_SendSignInLinkToEmail);
  if (IsEmpty(email)) {
    promise.Fail(kAuthErrorMissingEmail);
    return promise.future();
  }
  if (settings.url.empty()) {
    promise.Fail(kAuthErrorMissingContinueUri);
    return promise.future();
  }
  // The link carries a code only the app can use: a page that opens it would be stuck.
  if (!settings.handle_code_in_app) {
    promise.Fail(kAuthErrorInvalidContinueUri);
    return promise.future();
  }
  const std::string language = data->platform->language_code();
  std::shared_ptr<AuthRequest> request = GetOobConfirmationCodeRequest::CreateSendSignInLinkRequest(
      *data->app, data->platform->api_key().c_str(), email, settings.url.c_str(),
      settings.handle_code_in_app, language.empty() ? nullptr : language.c_str());
  return ScheduleMail(data, promise, std::move(request));
}

Future<AuthResult> Auth::SignInWithEmailLink(const char* email, const char* link) {
  AuthData* data = auth_data();
  if (data == nullptr) return {};
  Promise<AuthResult> promise(data, kAuthFn_SignInWithEmailLink);
  if (IsEmpty(email)) {
    promise.Fail(kAuthErrorMissingEmail);
    return promise.future();
  }
  const std::optional<std::string> code =
      link != nullptr ? SignInLinkCode(link) : std::nullopt;
  if (!code) {
    promise.Fail(kAuthErrorInvalidActionCode);
    return promise.future();
  }
  ScheduleSignIn<EmailLinkSigninResponse>(
      data, promise,
      std::make_unique<EmailLinkSigninRequest>(*data->app, data->platform->api_key().c_str(),
                                               email, code->c_str()),
      AsAuthResult);
  return promise.future();
}

bool Auth::IsSignInWithEmailLink(const char* link) {
  return link != nullptr && SignInLinkCode(link).has_value();
}

void Auth::SignOut() {
  AuthData* data = auth_data();
  if (data == nullptr) {
    LogMisuse("auth_data");
    return;
  }
  data->provider_flows->CancelPending();
  SignOutUser(data);
}

Future<AuthResult> Auth::SignInWithEmailAndPasswordLastResult() {
  return LastResultOf<AuthResult>(auth_data(), kAuthFn_SignInWithEmailAndPassword);
}
Future<AuthResult> Auth::CreateUserWithEmailAndPasswordLastResult() {
  return LastResultOf<AuthResult>(auth_data(), kAuthFn_CreateUserWithEmailAndPassword);
}
Future<AuthResult> Auth::SignInAnonymouslyLastResult() {
  return LastResultOf<AuthResult>(auth_data(), kAuthFn_SignInAnonymously);
}
Future<AuthResult> Auth::SignInWithCustomTokenLastResult() {
  return LastResultOf<AuthResult>(auth_data(), kAuthFn_SignInWithCustomToken);
}
Future<User> Auth::SignInWithCredentialLastResult() {
  return LastResultOf<User>(auth_data(), kAuthFn_SignInWithCredential);
}
Future<AuthResult> Auth::SignInAndRetrieveDataWithCredentialLastResult() {
  return LastResultOf<AuthResult>(auth_data(), kAuthFn_SignInAndRetrieveDataWithCredential);
}
Future<AuthResult> Auth::SignInWithProviderLastResult() {
  return LastResultOf<AuthResult>(auth_data(), kAuthFn_SignInWithProvider);
}
Future<FetchProvidersResult> Auth::FetchProvidersForEmailLastResult() {
  return LastResultOf<FetchProvidersResult>(auth_data(), kAuthFn_FetchProvidersForEmail);
}
Future<void> Auth::SendPasswordResetEmailLastResult() {
  return LastResultOf<void>(auth_data(), kAuthFn_SendPasswordResetEmail);
}

Future<void> Auth::SendSignInLinkToEmailLastResult() {
  return LastResultOf<void>(auth_data(), kAuthFn_SendSignInLinkToEmail);
}
Future<AuthResult> Auth::SignInWithEmailLinkLastResult() {
  return LastResultOf<AuthResult>(auth_data(), kAuthFn_SignInWithEmailLink);
}

}  // namespace nimbus::auth
