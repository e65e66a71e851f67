// NimbusAuthUserHostApi operations: each acts on the current user of the app's Auth.
#include <cstdio>
#include <optional>
#include <utility>

#include "bridges/auth/auth_lookup.h"
#include "bridges/auth/credential_conversion.h"
#include "bridges/auth/nimbus_auth_plugin.h"
#include "bridges/auth/user_conversion.h"
#include "nimbus/auth/auth_error.h"

namespace nimbus_auth_windows {

using nimbus::Future;
using nimbus::auth::Auth;
using nimbus::auth::AuthResult;
using nimbus::auth::User;

namespace {

// The client answers a user operation with nobody signed in by an invalid
// future, which never completes; the UI side gets this error instead of no reply.
TesseraError NoSignedInUser() {
  // Starts client operations on the signed-in user and sends their outcome to the caller's
  // callback. WithUser finds the Auth and its current user; AnswerUserOperation then takes the
  // returned future and either reports the missing user at once or leaves the reply to
  // AnswerWhenDone. Where a reply carries a value, a converter builds it from the completed future
  // or from a new read of the current user. The operation lambdas capture by reference, so
  // whatever a converter needs later has to be captured by value.
  return TranslateAuthError(nimbus::auth::kAuthErrorNoSignedInUser, "No user is signed in.");
}

// AnswerWhenDone (with or without a conversion), but an invalid future means nobody is signed in.
template <typename T, typename Result, typename... Convert>
void AnswerUserOperation(const Future<T>& future, Result result, Convert... convert) {
  if (future.status() == nimbus::kFutureStatusInvalid) {
    result(NoSignedInUser());
    return;
  }
  AnswerWhenDone(future, std::move(result), std::move(convert)...);
}

// Runs `operation(auth, current user)`; waits for the initial load of the stored user.
template <typename Result, typename Operation>
void WithUser(const AuthBridgeNimbusApp& app, const Result& result, Operation&& operation) {
  // With nobody signed in there is still a User to call; its operation gives the invalid future
  // that AnswerUserOperation reports. The lambda refers to this function's parameters, so it has
  // to run before WithAuth returns.
  WithAuth(app, result, [&](Auth* auth) { operation(auth, auth->CurrentUser()); });
}

// Dereferences the result, so it needs a future that completed with a value.
BridgeUserCredential FromAuthResult(const Future<AuthResult>& done) { return ToBridgeUserCredential(*done.result()); }

// The user as the auth client holds it when the operation has completed.
auto CurrentUserDetails(Auth* auth) {
  // The generic parameter lets one closure serve futures of different types. It keeps the Auth
  // pointer, which has to stay valid until the operation completes.
  return [auth](const auto&) { return ToBridgeUserDetails(auth->CurrentUser()); };
}

// Changed with its text absent means removal: the client removes an attribute
// given as empty text, and leaves it alone when given null.
const char* ProfileChange(bool changed, const std::optional<std::string>& text) {
  // An unset flag wins over any text. Otherwise the pointer leads into the caller's string, so the
  // profile must outlive its use.
  if (!changed) return nullptr;
  return text ? text->c_str() : "";
}

}  // namespace

void NimbusAuthPlugin::Delete(const AuthBridgeNimbusApp& app, DoneFn result) {
  WithUser(app, result, [&](Auth*, const User& user) { AnswerUserOperation(user.Delete(), std::move(result)); });
}

void NimbusAuthPlugin::GetIdToken(const AuthBridgeNimbusApp& app, bool force_refresh,
                                  ResultFn<BridgeIdTokenResult> result) {
  WithUser(app, result, [&](Auth*, const User& user) {
    AnswerUserOperation(user.GetIdToken(force_refresh), std::move(result), [](const Future<std::string>& done) {
      BridgeIdTokenResult token;
      // Only the token is filled in, from the plain text that the future carries.
      token.set_token(*done.result());
      return token;
    });
  });
}

void NimbusAuthPlugin::LinkWithCredential(const AuthBridgeNimbusApp& app, const tessera::EncodableMap& input,
                                          ResultFn<BridgeUserCredential> result) {
  WithUser(app, result, [&](Auth*, const User& user) {
    CredentialInput credential = ToCredential(input);
    // Tested before the client call and before the callback is moved, so it can still be called
    // here. An unsupported method is therefore reported even when nobody is signed in.
    if (!credential.credential.is_valid()) {
      result(UnsupportedSignInMethod(credential.sign_in_method));
      return;
    }
    AnswerUserOperation(user.LinkWithCredential(credential.credential), std::move(result), FromAuthResult);
  });
}

void NimbusAuthPlugin::LinkWithProvider(const AuthBridgeNimbusApp& app, const BridgeSignInProvider& sign_in_provider,
                                        ResultFn<BridgeUserCredential> result) {
  WithUser(app, result, [&](Auth*, const User& user) {
    // There is no validity test as in the credential form; the converted provider goes straight to
    // the client.
    nimbus::auth::FederatedOAuthProvider provider = ToProvider(sign_in_provider);
    AnswerUserOperation(user.LinkWithProvider(&provider), std::move(result), FromAuthResult);
  });
}

void NimbusAuthPlugin::ReauthenticateWithCredential(const AuthBridgeNimbusApp& app,
                                                    const tessera::EncodableMap& input,
                                                    ResultFn<BridgeUserCredential> result) {
  WithUser(app, result, [&](Auth* auth, const User& user) {
    CredentialInput credential = ToCredential(input);
    if (!credential.credential.is_valid()) {
      result(UnsupportedSignInMethod(credential.sign_in_method));
      return;
    }
    // The future's result is not used. The reply carries the user as read at completion and sets
    // nothing else, unlike the provider form below.
    AnswerUserOperation(user.Reauthenticate(credential.credential), std::move(result), [auth](const auto&) {
      BridgeUserCredential reply;
      reply.set_user(ToBridgeUserDetails(auth->CurrentUser()));
      return reply;
    });
  });
}

void NimbusAuthPlugin::ReauthenticateWithProvider(const AuthBridgeNimbusApp& app,
                                                  const BridgeSignInProvider& sign_in_provider,
                                                  ResultFn<BridgeUserCredential> result) {
  WithUser(app, result, [&](Auth*, const User& user) {
    nimbus::auth::FederatedOAuthProvider provider = ToProvider(sign_in_provider);
    // This operation completes with an AuthResult, so the reply also gets the additional
    // information.
    AnswerUserOperation(user.ReauthenticateWithProvider(&provider), std::move(result), FromAuthResult);
  });
}

void NimbusAuthPlugin::Reload(const AuthBridgeNimbusApp& app, ResultFn<BridgeUserDetails> result) {
  WithUser(app, result, [&](Auth* auth, const User& user) {
    // The details are read after the reload has completed, so the reply shows the reloaded data.
    AnswerUserOperation(user.Reload(), std::move(result), CurrentUserDetails(auth));
  });
}

void NimbusAuthPlugin::SendEmailVerification(const AuthBridgeNimbusApp& app, const BridgeActionCodeSettings*,
                                             DoneFn result) {
  WithUser(app, result,
           [&](Auth*, const User& user) { AnswerUserOperation(user.SendEmailVerification(), std::move(result)); });
}

void NimbusAuthPlugin::Unlink(const AuthBridgeNimbusApp& app, const std::string& provider_id,
                              ResultFn<BridgeUserCredential> result) {
  WithUser(app, result, [&](Auth*, const User& user) {
    // The reply comes from the operation's own result, not from a new read of the current user.
    AnswerUserOperation(user.Unlink(provider_id.c_str()), std::move(result), FromAuthResult);
  });
}

void NimbusAuthPlugin::UpdateEmail(const AuthBridgeNimbusApp& app, const std::string& new_email,
                                   ResultFn<BridgeUserDetails> result) {
  WithUser(app, result, [&](Auth* auth, const User& user) {
    AnswerUserOperation(user.UpdateEmail(new_email.c_str()), std::move(result), CurrentUserDetails(auth));
  });
}

void NimbusAuthPlugin::UpdatePassword(const AuthBridgeNimbusApp& app, const std::string& new_password,
                                      ResultFn<BridgeUserDetails> result) {
  WithUser(app, result, [&](Auth* auth, const User& user) {
    AnswerUserOperation(user.UpdatePassword(new_password.c_str()), std::move(result), CurrentUserDetails(auth));
  });
}

void NimbusAuthPlugin::UpdatePhoneNumber(const AuthBridgeNimbusApp& app, const tessera::EncodableMap& input,
                                         ResultFn<BridgeUserDetails> result) {
  WithUser(app, result, [&](Auth*, const User& user) {
    // Nothing is taken from the map, so this check can stop the operation only by throwing, which
    // then happens before the client is asked.
    CheckPhoneCredential(input);
    // The client refuses phone updates on this platform whatever the credential holds.
    AnswerUserOperation(user.UpdatePhoneNumberCredential(nimbus::auth::Credential()), std::move(result),
                        [](const Future<User>& done) { return ToBridgeUserDetails(*done.result()); });
  });
}

void NimbusAuthPlugin::UpdateProfile(const AuthBridgeNimbusApp& app, const BridgeUserProfile& profile,
                                     ResultFn<BridgeUserDetails> result) {
  WithUser(app, result, [&](Auth* auth, const User& user) {
    // With the name flag set, no name, and the photo flag clear, the client gets an empty text and
    // a null: the name is removed, the photo stays.
    const char* display_name = ProfileChange(profile.display_name_changed(), profile.display_name());
    const char* photo_url = ProfileChange(profile.photo_url_changed(), profile.photo_url());
    AnswerUserOperation(user.UpdateProfile(display_name, photo_url), std::move(result), CurrentUserDetails(auth));
  });
}

void NimbusAuthPlugin::VerifyBeforeUpdateEmail(const AuthBridgeNimbusApp& app, const std::string& new_email,
                                               const BridgeActionCodeSettings* action_code_settings,
                                               DoneFn result) {
  WithUser(app, result, [&](Auth*, const User& user) {
    // Given settings lead to a notice on standard output; the operation still goes ahead without
    // them.
    if (action_code_settings != nullptr) {
      std::printf(
          "Nimbus C++ SDK does not support using `ActionCodeSettings` for `verifyBeforeUpdateEmail()` API "
          "currently");
      // The notice has no line break, so a buffered stdout could hold it back without this.
      std::fflush(stdout);
    }
    // Unlike UpdateEmail, this replies without user details.
    AnswerUserOperation(user.VerifyBeforeUpdateEmail(new_email.c_str()), std::move(result));
  });
}

}  // namespace nimbus_auth_windows
