// Engine stand-in: ends the process at once with the fast-fail status, as the engine does.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fault.h"

namespace tessera_standin {

namespace {
// STATUS_STACK_BUFFER_OVERRUN: the code a fast-fail ends a process with. Not abort(): a
// GUI program's abort may show a dialog, and the user's window must simply go.
constexpr UINT kFastFailStatus = 0xC0000409u;
}  // namespace

void PlatformThreadFault(std::string_view call, std::string_view channel) {
  const std::string line = FaultLine(call, channel) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), kFastFailStatus);
  std::abort();  // not reached: TerminateProcess does not return for its own process
}

}  // namespace tessera_standin
