// The auth bridge's result types: TesseraError, ErrorOr and the result functions of its operations.
#ifndef BRIDGES_AUTH_AUTH_TYPES_H_
#define BRIDGES_AUTH_AUTH_TYPES_H_

#include <functional>
#include <optional>

#include "bridges/common/tessera_error.h"

namespace nimbus_auth_windows {

using TesseraError = bridge_common::TesseraError;
template <typename T>
using ErrorOr = bridge_common::ErrorOr<T>;

// The result function of an operation with a value. Called exactly once, on
// any thread, possibly after the operation returned.
template <typename T>
using ResultFn = std::function<void(ErrorOr<T> reply)>;
// The same for an operation without a value: no error means success.
using DoneFn = std::function<void(std::optional<TesseraError> reply)>;

}  // namespace nimbus_auth_windows

#endif  // BRIDGES_AUTH_AUTH_TYPES_H_
