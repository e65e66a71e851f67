// Finding the auth client a call addresses, and answering from its futures.
#ifndef BRIDGES_AUTH_AUTH_LOOKUP_H_
#define BRIDGES_AUTH_AUTH_LOOKUP_H_

#include <optional>
#include <string>
#include <utility>

#include "bridges/auth/auth_bridge_nimbus_app.h"
#include "bridges/auth/auth_error_translation.h"
#include "bridges/auth/auth_types.h"
#include "nimbus/auth/auth.h"
#include "nimbus/future/future.h"

namespace nimbus_auth_windows {

// The Auth of the named app (created on first use), or null with `error` set
// when no app has that name; an app is never created here. Platform thread.
nimbus::auth::Auth* LookUpAuth(const AuthBridgeNimbusApp& app, std::optional<TesseraError>* error);

// Runs `operation(auth)` for the app's Auth, or answers `result` with the
// lookup error.
template <typename Result, typename Operation>
void WithAuth(const AuthBridgeNimbusApp& app, const Result& result, Operation&& operation) {
  std::optional<TesseraError> error;
  nimbus::auth::Auth* auth = LookUpAuth(app, &error);
  if (auth == nullptr) {
    result(std::move(*error));
    return;
  }
  operation(auth);
}

// Answers `result` once `future` completes, on the completing thread (at once
// when it already has): the translated error, or `convert(done_future)`. An
// invalid future (the Auth was torn down) is answered at once with its error.
template <typename T, typename Value, typename Convert>
void AnswerWhenDone(const nimbus::Future<T>& future, ResultFn<Value> result, Convert convert) {
  if (future.status() == nimbus::kFutureStatusInvalid) {
    result(TranslateFutureError(future));
    return;
  }
  future.OnCompletion([result = std::move(result), convert = std::move(convert)](const nimbus::Future<T>& done) {
    if (done.error() != 0) {
      result(TranslateFutureError(done));
      return;
    }
    result(convert(done));
  });
}

// The same for an operation that answers without a value.
template <typename T>
void AnswerWhenDone(const nimbus::Future<T>& future, DoneFn result) {
  if (future.status() == nimbus::kFutureStatusInvalid) {
    result(TranslateFutureError(future));
    return;
  }
  future.OnCompletion([result = std::move(result)](const nimbus::Future<T>& done) {
    if (done.error() != 0) {
      result(TranslateFutureError(done));
      return;
    }
    result(std::nullopt);
  });
}

}  // namespace nimbus_auth_windows

#endif  // BRIDGES_AUTH_AUTH_LOOKUP_H_
