// Fatal checks: log through the sink, then end the process whatever the sink did.
#include "nimbus/log/check.h"

#include <cstdarg>
#include <cstdlib>

namespace nimbus {

void CheckFailed(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogMessageV(kLogLevelAssert, format, args);
  va_end(args);
  // A replaced sink returns; the state the check guarded still cannot be trusted.
  std::abort();
}

}  // namespace nimbus
