// Fatal checks for programming errors: the message is logged, then the process ends.
#pragma once

#include "nimbus/log/log.h"

namespace nimbus {

// Logs the formatted message at assert level through the installed sink and then ends
// the process at once (std::abort), whichever sink is installed and in every build.
// Any thread. Only for broken invariants of this code; bad input and failed setup
// steps return errors instead.
[[noreturn]] void CheckFailed(const char* format, ...) NIMBUS_PRINTF_FORMAT(1, 2);

}  // namespace nimbus

// Ends the process with `text` (a literal naming what was expected) logged unless
// `condition` holds.
#define NIMBUS_CHECK(condition, text)                    \
  do {                                                   \
    if (!(condition)) ::nimbus::CheckFailed("%s", text); \
  } while (false)
