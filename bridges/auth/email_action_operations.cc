// The NimbusAuthHostApi operations on mailed action codes and e-mail sign-in links.
#include <string>

#include "bridges/auth/auth_lookup.h"
#include "bridges/auth/nimbus_auth_plugin.h"
#include "bridges/auth/user_conversion.h"
#include "nimbus/auth/action_code.h"

namespace nimbus_auth_windows {
namespace {

using nimbus::Future;
using nimbus::auth::ActionCodeInfo;
using nimbus::auth::Auth;

// Maps the empty string to an absent value, so "" gives nullopt and "x" gives an optional holding
// its own copy of "x". The result never refers back to `text`.
std::optional<std::string> UnlessEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The client's operation numbering is the UI side's, so the value passes as it is.
BridgeActionCodeInfo ToBridgeActionCodeInfo(const ActionCodeInfo& info) {
  BridgeActionCodeInfoData data;
  data.set_email(UnlessEmpty(info.email));
  data.set_previous_email(UnlessEmpty(info.previous_email));
  // The cast has no table and no default case, so renumbering the operations on one side alone
  // would change what the UI side sees.
  return BridgeActionCodeInfo(static_cast<int32_t>(info.operation), std::move(data));
}

}  // namespace

void NimbusAuthPlugin::VerifyPasswordResetCode(const AuthBridgeNimbusApp& app, const std::string& code,
                                               ResultFn<std::string> result) {
  // The lambda captures `code` and `result` by reference, so it has to run before this method
  // returns. `result` also goes to WithAuth beside the lambda, and the move out of it happens only
  // when the lambda body runs. The other operations here follow the same pattern.
  WithAuth(app, result, [&](Auth* auth) {
    // The converter returns by value, so the reply owns a copy of the string instead of pointing
    // into the future. It dereferences result(), which must therefore be non-null whenever the
    // converter runs.
    AnswerWhenDone(auth->VerifyPasswordResetCode(code.c_str()), std::move(result),
                   [](const Future<std::string>& done) { return *done.result(); });
  });
}

void NimbusAuthPlugin::ConfirmPasswordReset(const AuthBridgeNimbusApp& app, const std::string& code,
                                            const std::string& new_password, DoneFn result) {
  WithAuth(app, result, [&](Auth* auth) {
    // There is no converter here, because a DoneFn carries only an optional error and no value has
    // to be taken from the finished future.
    AnswerWhenDone(auth->ConfirmPasswordReset(code.c_str(), new_password.c_str()), std::move(result));
  });
}

void NimbusAuthPlugin::CheckActionCode(const AuthBridgeNimbusApp& app, const std::string& code,
                                       ResultFn<BridgeActionCodeInfo> result) {
  WithAuth(app, result, [&](Auth* auth) {
    AnswerWhenDone(auth->CheckActionCode(code.c_str()), std::move(result),
                   [](const Future<ActionCodeInfo>& done) { return ToBridgeActionCodeInfo(*done.result()); });
  });
}

void NimbusAuthPlugin::ApplyActionCode(const AuthBridgeNimbusApp& app, const std::string& code, DoneFn result) {
  WithAuth(app, result,
           [&](Auth* auth) { AnswerWhenDone(auth->ApplyActionCode(code.c_str()), std::move(result)); });
}

void NimbusAuthPlugin::SendSignInLinkToEmail(const AuthBridgeNimbusApp& app, const std::string& email,
                                             const BridgeActionCodeSettings& action_code_settings, DoneFn result) {
  WithAuth(app, result, [&](Auth* auth) {
    // The settings are built afresh for each call. Only the URL and the in-app flag are filled
    // from the message, and any other member keeps the value it got at construction.
    nimbus::auth::ActionCodeSettings settings;
    settings.url = action_code_settings.url();
    settings.handle_code_in_app = action_code_settings.handle_in_app();
    AnswerWhenDone(auth->SendSignInLinkToEmail(email.c_str(), settings), std::move(result));
  });
}

void NimbusAuthPlugin::SignInWithEmailLink(const AuthBridgeNimbusApp& app, const std::string& email,
                                           const std::string& email_link, ResultFn<BridgeUserCredential> result) {
  WithAuth(app, result, [&](Auth* auth) {
    AnswerWhenDone(auth->SignInWithEmailLink(email.c_str(), email_link.c_str()), std::move(result),
                   [](const Future<nimbus::auth::AuthResult>& done) { return ToBridgeUserCredential(*done.result()); });
  });
}

}  // namespace nimbus_auth_windows
