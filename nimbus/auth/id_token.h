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
// notifies the ID-token listeners when `notify` is set. A refresh rejected with 5, 14
// or 18 signs the user out. Nobody signed in: 24.
TokenResult EnsureFreshToken(AuthData* auth_data, bool force_refresh, bool notify);

// Schedules ensure-fresh-token (notifying) as a job whose result fills a new future in
// `slot`. Nobody signed in: the future fails at once with 24. Any thread.
Future<std::string> RequestIdToken(AuthData* auth_data, bool force_refresh, int slot);

}  // namespace nimbus::auth
