// Engine stand-in: the fault that ends the process, as the real engine does for a broken rule.
#pragma once

#include <string>
#include <string_view>

namespace tessera_standin {

// Host-to-UI traffic on a thread other than the engine's platform thread: prints one
// line naming the channel and the rule to standard error and ends the process at once,
// abnormally (no handlers, no clean-up). Any thread; does not return.
[[noreturn]] void PlatformThreadFault(std::string_view call, std::string_view channel);

// The line PlatformThreadFault prints, without its line end.
std::string FaultLine(std::string_view call, std::string_view channel);

}  // namespace tessera_standin
