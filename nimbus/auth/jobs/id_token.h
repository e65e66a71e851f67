// Getting a usable ID token: ensure-fresh-token and the token job.
#pragma once

#include <string>

#include "nimbus/future/future.h"

namespace nimbus::auth {

struct AuthData;

// An AuthError code and, on success, the ID token.
struct [[nodiscard]] TokenResult {
  int error = 0;
  std::string token;
};

// Returns the current ID token, refreshing it first with the secure-token service when
// `force_refresh` is set, it is empty, or it expires within 300 seconds (by the auth
// clock). Blocks on the network; call on the auth scheduler thread. A change of token
// notifies the ID-token listeners when `notify` is set. A refresh rejected with 5, 14,
// 17 or 18 signs that user out. Nobody signed in: 24. With `for_uid`, the token is only
// ever that user's (somebody else signed in: kAuthErrorUserMismatch). New tokens go only to
// the user whose refresh token was sent: if that user left meanwhile, nothing changes and
// the result is 24 or kAuthErrorUserMismatch. An answer without an ID token fails with 1.
TokenResult EnsureFreshToken(AuthData* auth_data, bool force_refresh, bool notify,
                             const std::string* for_uid = nullptr);

// Schedules ensure-fresh-token (notifying) for the user signed in now, as a job whose
// result fills a new future in `slot`. Nobody signed in: the future fails at once with
// 24. Any thread.
Future<std::string> RequestIdToken(AuthData* auth_data, bool force_refresh, int slot);

}  // namespace nimbus::auth
