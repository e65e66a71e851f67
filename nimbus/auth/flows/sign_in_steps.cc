// The steps every sign-in shares with linking and reauthentication: the sign-in RPC, the
// tokens and the account lookup it yields, and how a result applies to the user it was for.
#include "nimbus/auth/flows/sign_in_steps.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "nimbus/app/app.h"
#include "nimbus/auth/auth_error.h"
#include "nimbus/auth/credential.h"
#include "nimbus/auth/email_link.h"
#include "nimbus/auth/jobs/auth_job.h"
#include "nimbus/auth/persistence/user_data_persist.h"
#include "nimbus/auth/provider_credentials.h"
#include "nimbus/auth/provider_ids.h"
#include "nimbus/auth/rpc/email_link_signin.h"
#include "nimbus/auth/rpc/error_mapping.h"
#include "nimbus/auth/rpc/get_account_info.h"
#include "nimbus/auth/rpc/sign_up.h"
#include "nimbus/auth/rpc/verify_assertion.h"
#include "nimbus/auth/rpc/verify_custom_token.h"
#include "nimbus/auth/rpc/verify_password.h"
#include "nimbus/auth/state/auth_data.h"
#include "nimbus/auth/state/auth_platform_state.h"
#include "nimbus/log/log.h"
#include "nimbus/util/variant_json.h"

namespace nimbus::auth {
namespace {

constexpr char kSignedInProviderId[] = "Nimbus";

// Copies the token fields every sign-in response carries; false (after an error log)
// when there is no ID token or its lifetime is unusable.
template <typename Response>
bool TakeTokens(const Response& response, UserRecord* record) {
  if (response.id_token().empty()) {
    LogError("Auth: the server's answer has no ID token.");
    return false;
  }
  const std::optional<std::int64_t> expiration = response.expiration_time();
  if (!expiration) {
    LogError("Auth: the server sent an invalid token lifetime.");
    return false;
  }
  record->provider_id = kSignedInProviderId;
  record->id_token = response.id_token();
  record->access_token = response.id_token();
  record->refresh_token = response.refresh_token();
  record->expiration_time = *expiration;
  return true;
}

void FillFromSignIn(const VerifyPasswordResponse& response, AuthenticationResult* result) {
  result->record.uid = response.local_id();
}

void FillFromSignIn(const SignUpNewUserResponse& response, AuthenticationResult* result) {
  result->record.uid = response.local_id();
  result->record.is_anonymous = response.email().empty();
}

void FillFromSignIn(const VerifyCustomTokenResponse&, AuthenticationResult*) {}

void FillFromSignIn(const EmailLinkSigninResponse& response, AuthenticationResult* result) {
  result->record.uid = response.local_id();
  result->record.is_anonymous = false;  // the link proved an address
}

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
  if (!response.has_account()) {
    LogError("Auth: the server's answer has no account.");
    result->error = kAuthErrorFailure;
    return false;
  }
  result->account = AccountFromLookUp(response);
  return true;
}

}  // namespace

template <typename Response>
AuthenticationResult RunSignIn(AuthData* data, AuthRequest& request) {
  AuthenticationResult result;
  Response response;
  PerformRequest(data, request, response);
  if (!response.IsSuccessful()) {
    result.error = response.error_code();
    return result;
  }
  // First what the answer says instead of tokens (a credential needing confirmation).
  FillFromSignIn(response, &result);
  if (result.error != kAuthErrorNone) return result;
  if (!TakeTokens(response, &result.record)) {
    result.error = kAuthErrorFailure;
    return result;
  }
  LookUpAccount(data, result.record.id_token, &result);
  return result;
}

template AuthenticationResult RunSignIn<VerifyPasswordResponse>(AuthData*, AuthRequest&);
template AuthenticationResult RunSignIn<SignUpNewUserResponse>(AuthData*, AuthRequest&);
template AuthenticationResult RunSignIn<VerifyCustomTokenResponse>(AuthData*, AuthRequest&);
template AuthenticationResult RunSignIn<EmailLinkSigninResponse>(AuthData*, AuthRequest&);
template AuthenticationResult RunSignIn<VerifyAssertionResponse>(AuthData*, AuthRequest&);

AuthenticationResult RunVerifyAssertion(AuthData* data, AuthRequest& request) {
  return RunSignIn<VerifyAssertionResponse>(data, request);
}

AuthenticationResult RunCredentialSignIn(AuthData* data, AuthRequest& request,
                                         const std::string& provider, bool linking) {
  if (provider == kEmailLinkSignInMethod) return RunSignIn<EmailLinkSigninResponse>(data, request);
  if (provider != kEmailPasswordProviderId) return RunSignIn<VerifyAssertionResponse>(data, request);
  return linking ? RunSignIn<SignUpNewUserResponse>(data, request)
                 : RunSignIn<VerifyPasswordResponse>(data, request);
}

int ApplyResultForUser(AuthData* data, const std::string& uid, const AuthenticationResult& result,
                       bool same_account, AuthResult* out) {
  if (result.error != kAuthErrorNone) {
    if (IsSignOutError(result.error)) SignOutUserIfCurrent(data, uid);
    return result.error;
  }
  if (same_account) {
    // Nobody signed in any more comes before a credential of somebody else.
    if (const int error = CheckCurrentUser(data, uid); error != kAuthErrorNone) return error;
    const std::string& signed_in_uid =
        result.account.valid ? result.account.record.uid : result.record.uid;
    if (signed_in_uid != uid) return kAuthErrorUserMismatch;
  }
  if (const int error = UpdateCurrentUser(data, uid, result, out); error != kAuthErrorNone) {
    return error;
  }
  // The uid stays, so no auth-state change stores the account for us.
  StoreCurrentUser(data);
  return kAuthErrorNone;
}

Status CheckCredential(const Credential& credential) {
  if (!credential.is_valid()) {
    credential.provider();  // logs the misuse
    return Status(kAuthErrorInvalidCredential);
  }
  const std::string provider = credential.provider();
  // The provider id picks the request; a credential of another kind claiming one of these
  // ids (an OAuth credential named "password", say) cannot make it.
  if (provider == kEmailPasswordProviderId) {
    const auto* email = dynamic_cast<const EmailAuthCredential*>(credential.impl());
    if (email == nullptr) return Status(kAuthErrorInvalidCredential);
    if (email->email().empty()) return Status(kAuthErrorMissingEmail);
    if (email->password().empty()) return Status(kAuthErrorMissingPassword);
  } else if (provider == kEmailLinkSignInMethod) {
    const auto* link = dynamic_cast<const EmailLinkAuthCredential*>(credential.impl());
    if (link == nullptr) return Status(kAuthErrorInvalidCredential);
    if (link->email().empty()) return Status(kAuthErrorMissingEmail);
    if (!SignInLinkCode(link->link())) return Status(kAuthErrorInvalidActionCode);
  } else if (provider == kPhoneProviderId) {
    return Status(kAuthErrorApiNotAvailable, kPhoneAuthNotSupportedMessage);
  }
  return Status();
}

}  // namespace nimbus::auth
