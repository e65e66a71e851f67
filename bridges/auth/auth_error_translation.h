// Translation of the auth client's error numbers into the codes the UI side receives.
#ifndef BRIDGES_AUTH_AUTH_ERROR_TRANSLATION_H_
#define BRIDGES_AUTH_AUTH_ERROR_TRANSLATION_H_

#include <string>

#include "bridges/auth/auth_types.h"
#include "nimbus/future/future.h"

namespace nimbus_auth_windows {

// The hyphenated code of an auth client error number, such as "wrong-password".
// Total: every value without a code of its own (0, negatives, gaps, values past
// the table) gives "unknown-error". Any thread.
std::string AuthErrorCodeText(int error);

// [code of `error`, `message` unchanged, null details].
TesseraError TranslateAuthError(int error, std::string message);

// The error of a completed, failed future (error code and message each read
// under the future's own lock). Any thread.
TesseraError TranslateFutureError(const nimbus::FutureBase& future);

}  // namespace nimbus_auth_windows

#endif  // BRIDGES_AUTH_AUTH_ERROR_TRANSLATION_H_
