// The sign-in operations of Auth: local checks, the RPC job, the new current user.
#include <memory>
#include <optional>
#include <string>

#include "nimbus/app/app.h"
#include "nimbus/auth/auth.h"
#include "nimbus/auth/auth_data.h"
#include "nimbus/auth/auth_job.h"
#include "nimbus/auth/auth_platform_state.h"
#include "nimbus/auth/authentication_result.h"
#include "nimbus/auth/email_link.h"
#include "nimbus/auth/provider_sign_in.h"
#include "nimbus/auth/rpc/create_auth_uri.h"
#include "nimbus/auth/rpc/email_link_signin.h"
#include "nimbus/auth/rpc/get_account_info.h"
#include "nimbus/auth/rpc/get_oob_confirmation_code.h"
#include "nimbus/auth/provider_credentials.h"
#include "nimbus/auth/provider_ids.h"
#include "nimbus/auth/sign_in_rpc.h"
#include "nimbus/auth/rpc/sign_up.h"
#include "nimbus/auth/rpc/verify_assertion.h"
#include "nimbus/auth/rpc/verify_custom_token.h"
#include "nimbus/auth/rpc/verify_password.h"
#include "nimbus/log/log.h"
#include "nimbus/util/variant_json.h"

namespace nimbus::auth {
namespace {

// Runs the sign-in operations in two stages. The public methods check their arguments on the
// caller's thread and either fail the promise at once or build a request and schedule a job. The
// job sends the request, copies the account id and tokens from the answer, looks the account up
// with the new ID token, and only then makes it the current user and completes the promise. Mail
// and provider-list operations use the same promise and job pattern but leave the current user
// alone. Each operation has its own function id, through which its LastResult method finds the
// latest future.
constexpr char kSignedInProviderId[] = "Nimbus";

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

// Copies the token fields every sign-in response carries; false (after an error log)
// when there is no ID token or its lifetime is unusable.
template <typename Response>
bool TakeTokens(const Response& response, UserRecord* record) {
  if (response.id_token().empty()) {
    LogError("Auth: the server's answer has no ID token.");
    return false;
  }
  // The lifetime arrives as text, so it can fail to parse; without a value there would be no
  // expiry to store with the tokens.
  const std::optional<std::int64_t> expiration = response.expiration_time();
  if (!expiration) {
    LogError("Auth: the server sent an invalid token lifetime.");
    return false;
  }
  // Both checks are done before this first write, so a false return leaves the record untouched.
  // The id stored here is the same for every sign-in; an identity provider's own id goes into
  // AdditionalUserInfo instead.
  record->provider_id = kSignedInProviderId;
  record->id_token = response.id_token();
  // The ID token doubles as the access token, so both fields hold the same string.
  record->access_token = response.id_token();
  record->refresh_token = response.refresh_token();
  record->expiration_time = *expiration;
  return true;
}

// RunSignIn picks one of these overloads by its Response type, so a new response type needs its
// own. An overload copies what its answer knows about the account and may set result->error, which
// ends the sign-in before the tokens are read.
void FillFromSignIn(const VerifyPasswordResponse& response, AuthenticationResult* result) {
  result->record.uid = response.local_id();
}

void FillFromSignIn(const SignUpNewUserResponse& response, AuthenticationResult* result) {
  result->record.uid = response.local_id();
  // Whether the account is anonymous is taken from the answer and not from the request: an answer
  // without an e-mail address marks it anonymous.
  result->record.is_anonymous = response.email().empty();
}

// VerifyCustomTokenResponse has no account id to copy. The empty overload is still needed for
// RunSignIn to compile with that type; the account details come from the lookup that follows.
void FillFromSignIn(const VerifyCustomTokenResponse&, AuthenticationResult*) {}

void FillFromSignIn(const EmailLinkSigninResponse& response, AuthenticationResult* result) {
  result->record.uid = response.local_id();
  result->record.is_anonymous = false;  // the link proved an address
}

// Never fails the sign-in: a missing profile gives an empty map silently, and one whose root is
// not a map, such as "[1,2]", gives an empty map after an error log.
std::map<Variant, Variant> ParseProfile(const std::string& raw_user_info) {
  if (raw_user_info.empty()) return {};
  Variant profile = JsonToVariant(raw_user_info.c_str());
  if (!profile.is_map()) {
    LogError("Expected user profile from server response to contain map as the root element");
    return {};
  }
  return profile.map();
}

void FillFromSignIn(const VerifyAssertionResponse& response, AuthenticationResult* result) {
  if (response.need_confirmation()) {
    result->error = kAuthErrorAccountExistsWithDifferentCredentials;
    return;
  }
  result->record.uid = response.local_id();
  AdditionalUserInfo& info = result->info;
  info.provider_id = response.provider_id();
  info.profile = ParseProfile(response.raw_user_info());
  info.is_new_user = response.is_new_user();
  const char* name_key = nullptr;
  if (info.provider_id == kGitHubProviderId) name_key = "login";
  if (info.provider_id == kTwitterProviderId) name_key = "screen_name";
  if (name_key != nullptr) {
    auto it = info.profile.find(Variant(name_key));
    if (it != info.profile.end() && it->second.is_string()) info.user_name = it->second.string_value();
  }
}

// Reads the account behind `id_token` into `result`; false (with result->error set)
// when the lookup fails.
bool LookUpAccount(AuthData* data, const std::string& id_token, AuthenticationResult* result) {
  GetAccountInfoRequest request(*data->app, data->platform->api_key().c_str(), id_token.c_str());
  GetAccountInfoResponse response;
  PerformRequest(data, request, response);
  if (!response.IsSuccessful()) {
    result->error = response.error_code();
    return false;
  }
  // An answer can succeed and still hold no account. Treating that as a failure keeps the job from
  // making a user out of empty account data.
  if (!response.has_account()) {
    LogError("Auth: the server's answer has no account.");
    result->error = kAuthErrorFailure;
    return false;
  }
  result->account = AccountFromLookUp(response);
  return true;
}

// Performs a sign-in request and the account lookup. Scheduler thread.
template <typename Response>
AuthenticationResult RunSignIn(AuthData* data, AuthRequest& request) {
  AuthenticationResult result;
  Response response;
  // Fills `response` before it returns, so the job stays on this thread for the whole exchange,
  // and again for the lookup below.
  PerformRequest(data, request, response);
  if (!response.IsSuccessful()) {
    result.error = response.error_code();
    return result;
  }
  // First what the answer says instead of tokens (a credential needing confirmation).
  FillFromSignIn(response, &result);
  // The error can only come from FillFromSignIn here. Checking it before TakeTokens keeps the
  // precise code; otherwise an answer without tokens would be reported as a plain
  // kAuthErrorFailure.
  if (result.error != kAuthErrorNone) return result;
  if (!TakeTokens(response, &result.record)) {
    result.error = kAuthErrorFailure;
    return result;
  }
  // The return value can be ignored because a failed lookup has set result.error. The record
  // already holds the new tokens by then, so callers must check the error before they use the
  // record.
  LookUpAccount(data, result.record.id_token, &result);
  return result;
}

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

// The two `finish` functions for ScheduleSignIn. Their return type has to fit the promise:
// AsAuthResult passes everything on, while AsUser keeps only the user and drops the additional
// user info.
AuthResult AsAuthResult(AuthResult result) { return result; }
User AsUser(const AuthResult& result) { return result.user; }

// The credential checks shared by sign-in, linking and reauthentication; 0 when the
// credential may be used.
int CheckCredential(const Credential& credential, const char** message) {
  *message = nullptr;
  // Tested first because the checks below read the provider and the implementation, which only a
  // valid credential has to offer.
  if (!credential.is_valid()) {
    credential.provider();  // logs the misuse
    return kAuthErrorInvalidCredential;
  }
  const std::string provider = credential.provider();
  // The provider id picks the request; a credential of another kind claiming one of these
  // ids (an OAuth credential named "password", say) cannot make it.
  if (provider == kEmailPasswordProviderId) {
    const auto* email = dynamic_cast<const EmailAuthCredential*>(credential.impl());
    if (email == nullptr) return kAuthErrorInvalidCredential;
    // The e-mail is checked before the password, so a credential lacking both reports
    // kAuthErrorMissingEmail, as SignInWithEmailAndPassword does.
    if (email->email().empty()) return kAuthErrorMissingEmail;
    if (email->password().empty()) return kAuthErrorMissingPassword;
  } else if (provider == kEmailLinkSignInMethod) {
    const auto* link = dynamic_cast<const EmailLinkAuthCredential*>(credential.impl());
    if (link == nullptr) return kAuthErrorInvalidCredential;
    if (link->email().empty()) return kAuthErrorMissingEmail;
    // The link is examined locally, so one without a sign-in code is refused before any request is
    // made.
    if (!SignInLinkCode(link->link())) return kAuthErrorInvalidActionCode;
  } else if (provider == kPhoneProviderId) {
    *message = kPhoneAuthNotSupportedMessage;
    // The one case that sets *message; for the other errors it stays null.
    return kAuthErrorApiNotAvailable;
  }
  // Any other provider id passes without a look at its tokens; the server judges those.
  return kAuthErrorNone;
}

// Shared by both credential sign-ins, which differ only in slot, value type T and `finish`. The
// promise is made before the checks so that a refused credential is reported through the future
// like a server error.
template <typename T, typename Finish>
Future<T> SignInWithCredentialInternal(AuthData* data, int slot, const Credential& credential,
                                       Finish finish) {
  Promise<T> promise(data, slot);
  const char* message = nullptr;
  if (const int error = CheckCredential(credential, &message); error != kAuthErrorNone) {
    promise.Fail(error, message);
    return promise.future();
  }
  // With linking false, an e-mail and password credential is to sign in to its account and not to
  // be added to the current one.
  std::unique_ptr<AuthRequest> request = MakeCredentialRequest(
      credential.impl(), *data->app, data->platform->api_key().c_str(), /*linking=*/false);
  if (request == nullptr) {
    LogAssert("auth_data && callback");
    return Future<T>();
  }
  // The response type must match the request that MakeCredentialRequest built for this provider,
  // since it decides how the answer is read. RunCredentialSignIn makes the same choice for its
  // callers, so a new kind of credential has to be added in both places.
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
  // Only success or failure is passed on; nothing else is read from the answer, and the current
  // user is not touched.
  ScheduleJob(data, [data, promise, request] {
    GetOobConfirmationCodeResponse response;
    PerformRequest(data, *request, response);
    if (!response.IsSuccessful()) {
      promise.Fail(response.error_code());
      return;
    }
    promise.Complete();
  });
  return promise.future();
}

}  // namespace

// The pattern of the sign-in methods below. Without AuthData there is no slot to report through,
// so an empty Future is returned. A bad argument fails the promise at once and no job is
// scheduled; otherwise the job completes it later. Both ways the caller gets the same kind of
// future.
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
    // The answer is read as a SignUpNewUserResponse, so the e-mail address it returns is what
    // marks the new account as not anonymous. The display name is passed as "" and not as null, so
    // the request does assign that field.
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
  // Only emptiness is checked here; whether the token is valid is for the server to say.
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
  // Takes the same path as SignInAndRetrieveDataWithCredential but has its own slot, so the last
  // results of the two do not overwrite each other.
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
    LogAssert("provider");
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
  // Made as a shared_ptr from the start because the job captures it directly. ScheduleSignIn is
  // not used, as this answer signs nobody in.
  auto request = std::make_shared<CreateAuthUriRequest>(
      *data->app, data->platform->api_key().c_str(), email);
  ScheduleJob(data, [data, promise, request] {
    CreateAuthUriResponse response;
    PerformRequest(data, *request, response);
    if (!response.IsSuccessful()) {
      promise.Fail(response.error_code());
      return;
    }
    // No list and no answer are different things.
    if (!response.body_parsed()) {
      LogError("Auth: the server's answer is not the expected JSON.");
      promise.Fail(kAuthErrorFailure);
      return;
    }
    // An empty list is a valid result here: the answer was readable but named no providers.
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
  // Kept in a local so that the pointer from c_str() stays valid during the call below. An empty
  // language is passed on as null, meaning that none was chosen.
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
  // The checks run in order and the first that fails names the error. Without a URL the result is
  // kAuthErrorMissingContinueUri, whatever handle_code_in_app says.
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
  // From here on it is the same job as for the password-reset mail; only the request differs.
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
  // A null link becomes "no code", so it gives the same kAuthErrorInvalidActionCode as a link that
  // carries none.
  const std::optional<std::string> code =
      link != nullptr ? SignInLinkCode(link) : std::nullopt;
  if (!code) {
    promise.Fail(kAuthErrorInvalidActionCode);
    return promise.future();
  }
  // The request gets the code taken from the link and not the link itself, together with the
  // address the caller supplied.
  ScheduleSignIn<EmailLinkSigninResponse>(
      data, promise,
      std::make_unique<EmailLinkSigninRequest>(*data->app, data->platform->api_key().c_str(),
                                               email, code->c_str()),
      AsAuthResult);
  return promise.future();
}

// Uses the same test as SignInWithEmailLink, without a request and without AuthData. True means
// that the link carries a sign-in code, not that the server will accept it.
bool Auth::IsSignInWithEmailLink(const char* link) {
  return link != nullptr && SignInLinkCode(link).has_value();
}

void Auth::SignOut() {
  AuthData* data = auth_data();
  if (data == nullptr) {
    LogAssert("auth_data");
    return;
  }
  data->provider_flows->CancelPending();
  SignOutUser(data);
}

// The LastResult methods start nothing. Each must name the same function id and value type that
// its operation gave to its Promise, because the id is the only link between the two.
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
// The value type is User here, matching the promise that SignInWithCredential makes, while the
// method below reads an AuthResult from a slot of its own.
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

// Lets code outside this file run the checks of SignInWithCredential, so that linking and
// reauthentication refuse the same credentials with the same codes.
int CheckSignInCredential(const Credential& credential, const char** message) {
  return CheckCredential(credential, message);
}

AuthenticationResult RunVerifyAssertion(AuthData* data, AuthRequest& request) {
  return RunSignIn<VerifyAssertionResponse>(data, request);
}

// Runs the exchange on the calling thread and only returns the result: it completes no promise and
// does not change the current user, so both are left to the caller. `request` must be the one made
// for the same provider and linking value, or the answer would be read as the wrong type. Linking
// matters only for e-mail and password, where true means a signUp request, answered by a
// SignUpNewUserResponse, and false means verifyPassword.
AuthenticationResult RunCredentialSignIn(AuthData* data, AuthRequest& request,
                                         const std::string& provider, bool linking) {
  if (provider == kEmailLinkSignInMethod) return RunSignIn<EmailLinkSigninResponse>(data, request);
  if (provider != kEmailPasswordProviderId) return RunSignIn<VerifyAssertionResponse>(data, request);
  return linking ? RunSignIn<SignUpNewUserResponse>(data, request)
                 : RunSignIn<VerifyPasswordResponse>(data, request);
}

}  // namespace nimbus::auth
