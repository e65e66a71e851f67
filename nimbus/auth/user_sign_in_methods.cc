// User operations on sign-in methods: unlinking, linking and reauthenticating with a
// credential or a provider.
#include <memory>
#include <string>

#include "nimbus/app/app.h"
#include "nimbus/auth/auth.h"
#include "nimbus/auth/auth_error.h"
#include "nimbus/auth/auth_result.h"
#include "nimbus/auth/credential.h"
#include "nimbus/auth/federated_oauth_provider.h"
#include "nimbus/auth/flows/provider_flows.h"
#include "nimbus/auth/flows/sign_in_steps.h"
#include "nimbus/auth/flows/text_arguments.h"
#include "nimbus/auth/flows/user_steps.h"
#include "nimbus/auth/provider_ids.h"
#include "nimbus/auth/state/auth_platform_state.h"
#include "nimbus/auth/user.h"
#include "nimbus/log/log.h"

namespace nimbus::auth {
namespace {

// Checks a reauthentication credential and queues the sign-in without token step;
// `finish` gets the new AuthResult once the uid is known to be the current one.
template <typename T, typename Finish>
Future<T> ReauthenticateInternal(AuthData* data, int slot, const Credential& credential,
                                 Finish finish) {
  Promise<T> promise(data, slot);
  // Tested before anything is queued, so a bad credential fails the future at once with the
  // status's own code and message.
  if (const Status status = CheckCredential(credential); !status.ok()) {
    promise.Fail(status.code(), status.message_or_null());
    return promise.future();
  }
  // Copied out because `credential` is only a reference and may be gone when the job runs.
  const std::string provider = credential.provider();
  // Shared, not unique, because the job below captures the request by copy. LinkWithCredential can
  // keep a unique one, since it moves the request into the token step.
  std::shared_ptr<AuthRequest> request = MakeCredentialRequest(
      credential.impl(), *data->app, data->platform->api_key().c_str(), /*linking=*/false);
  if (request == nullptr) {
    LogError("auth_data && request && callback");
    return Future<T>();
  }
  // The user who must be confirmed is the one signed in at the call, not the one found when the
  // job runs.
  const std::string uid = CurrentUid(data);
  ScheduleJob(data, [data, promise, request, provider, finish, uid] {
    // The error in `result` is not tested here: the whole result goes to ApplyResultForUser, and
    // the code that call returns decides between failing and finishing.
    const AuthenticationResult result = RunCredentialSignIn(data, *request, provider, false);
    AuthResult auth_result;
    if (const int error = ApplyResultForUser(data, uid, result, /*same_account=*/true, &auth_result);
        error != kAuthErrorNone) {
      promise.Fail(error);
      return;
    }
    // Only this step depends on T: Reauthenticate drops the AuthResult and completes a void
    // promise, ReauthenticateAndRetrieveData passes it on.
    finish(promise, auth_result);
  });
  return promise.future();
}

}  // namespace

Future<AuthResult> User::Unlink(const char* provider) const {
  AuthData* data = auth_data_;
  if (data == nullptr || !SignedIn(data)) return {};
  Promise<AuthResult> promise(data, kUserFn_Unlink);
  // Stays false for a null or empty `provider`, so those end in the same error as a provider that
  // is not linked. The IsEmpty test also keeps a null pointer out of the string comparison below.
  bool linked = false;
  if (!IsEmpty(provider)) {
    PlainLock lock(data->user_mutex);
    for (const auto& entry : data->provider_entries) {
      if (entry != nullptr && entry->provider_id() == provider) linked = true;
    }
  }
  // Reached after the lock's scope has ended, so callbacks of the failed future may read the user.
  if (!linked) {
    promise.Fail(kAuthErrorNoSuchProvider);
    return promise.future();
  }
  return UpdateAccount(data, promise, CurrentUid(data),
                       SetAccountInfoRequest::CreateUnlinkProviderRequest(
                           *data->app, data->platform->api_key().c_str(), provider),
                       [data](const Promise<AuthResult>& done) {
                         // Built when the update has succeeded, not at the call. Only the user
                         // handle is filled; additional_user_info keeps its default.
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
  // The credential's own name is kept for the job and the two flags further down; only the look-up
  // uses the mapped one. A sign-in link is therefore refused when a "password" entry exists,
  // though no entry bears the link's own name.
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
  // Made with linking set, unlike the request for a reauthentication, and only after the look-up,
  // so an already linked provider costs no request.
  std::unique_ptr<AuthRequest> request = MakeCredentialRequest(
      credential.impl(), *data->app, data->platform->api_key().c_str(), /*linking=*/true);
  if (request == nullptr) {
    LogError("auth_data && request && callback");
    return {};
  }
  // Two flags, because the kinds differ later: both keep a failed link from signing the user out,
  // but only a password link makes the extra ID-token notification.
  const bool email = provider == kEmailPasswordProviderId;
  const bool email_link = provider == kEmailLinkSignInMethod;
  const std::string uid = CurrentUid(data);
  ScheduleWithTokenStep(data, promise, uid, std::move(request),
                        [data, promise, provider, email, email_link, uid](AuthRequest& r) {
    const AuthenticationResult result = RunCredentialSignIn(data, r, provider, true);
    // Must come before UpdateCurrentUser, which does not look at result.error and would install
    // the record of a failed attempt over the signed-in user.
    if (result.error != kAuthErrorNone) {
      // Only a federated link signs out when the server disowns the user.
      if (email || email_link) {
        promise.Fail(result.error);
      } else {
        // Gets the uid from the call, so the failure is tied to the user who asked for the link,
        // not to one who signed in since.
        FailSigningOut(data, promise, result.error, uid);
      }
      return;
    }
    AuthResult auth_result;
    // Fails when the user signed out or changed while the request ran. Nothing is installed then,
    // and the early return also skips the notification and the storing.
    if (const int error = UpdateCurrentUser(data, uid, result, &auth_result);
        error != kAuthErrorNone) {
      promise.Fail(error);
      return;
    }
    // UpdateCurrentUser tells these listeners only when the token differs from the old one; this
    // call is made for a password link whether it did or not.
    if (email) NotifyIdTokenListeners(data);
    // The uid stays, so no auth-state change stores the linked account for us.
    StoreCurrentUser(data);
    // Comes last, so a callback on the future finds the linked account already installed as the
    // current user.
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
  // Tested before SignedIn, so the mistake is logged even when nobody is signed in. Without an
  // Auth the call has already returned silently.
  if (provider == nullptr) {
    LogError("LinkWithProvider: provider is null");
    return {};
  }
  if (!SignedIn(data)) return {};
  Promise<AuthResult> promise(data, kUserFn_LinkWithProvider);
  // Gives null for a provider of another class. The look-up is then skipped and the flow starts
  // without a check for an existing link.
  const auto* oauth = dynamic_cast<const FederatedOAuthProvider*>(provider);
  bool linked = false;
  if (oauth != nullptr) {
    PlainLock lock(data->user_mutex);
    for (const auto& entry : data->provider_entries) {
      // An empty provider id matches nothing, so a provider without an id is not taken for linked
      // because some entry has an empty id too.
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
  // The flow gets the promise and settles it later; the future returned here belongs to that same
  // promise.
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
  // There is no look-up in provider_entries as in LinkWithProvider: for a reauthentication, a
  // provider that is already linked is the normal case, not an error.
  data->provider_flows->Start(data, promise, ProviderFlowKind::kReauthenticate, *provider,
                              CurrentUid(data));
  return promise.future();
}

// The credential is not even read. A signed-in user gets a future that has already failed, with
// nothing queued; with nobody signed in the future is invalid, as in the other operations.
Future<User> User::UpdatePhoneNumberCredential(const Credential&) const {
  AuthData* data = auth_data_;
  if (data == nullptr || !SignedIn(data)) return {};
  Promise<User> promise(data, kUserFn_UpdatePhoneNumberCredential);
  promise.Fail(kAuthErrorApiNotAvailable, kPhoneAuthNotSupportedMessage);
  return promise.future();
}

}  // namespace nimbus::auth
