// The core bridge's result types: the shared host API TesseraError and ErrorOr.
#ifndef BRIDGES_CORE_CORE_TYPES_H_
#define BRIDGES_CORE_CORE_TYPES_H_

#include "bridges/common/tessera_error.h"

namespace nimbus_core_windows {

using TesseraError = bridge_common::TesseraError;
template <typename T>
using ErrorOr = bridge_common::ErrorOr<T>;

}  // namespace nimbus_core_windows

#endif  // BRIDGES_CORE_CORE_TYPES_H_
