// Turning identity-service error answers into AuthError codes.
#pragma once

#include <string_view>

#include "nimbus/auth/auth_error.h"
#include "nimbus/auth/rpc/response_generated.h"

namespace nimbus::auth {

// Code for a server error object's message and the reason of its first detail
// ("" when there is none): exact table match, then the message's first word, then
// the too-many-attempts, invalid-key, referer-blocked and weak-password rules;
// kAuthErrorFailure when nothing matches. Pure; any thread.
AuthError AuthErrorFromServerText(std::string_view message, std::string_view reason);

// Code of a completed (or failed) transfer: kAuthErrorNone when `status` is 200,
// kAuthErrorFailure when the table has no error object (empty, unparsable body,
// failed transfer), else the server text's code. Pure; any thread.
AuthError AuthErrorFromResponse(int status, const fbs::ResponseT& response);

// Whether `code` means the account or its session is gone, so that the operations
// that sign out locally on such answers (token refresh, reload, profile, e-mail and
// password updates, unlinking, federated linking, reauthentication) must do so.
bool IsSignOutError(int code);

}  // namespace nimbus::auth
