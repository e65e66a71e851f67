// Engine stand-in: ends the process by SIGABRT, the Linux form of the engine's fast-fail.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fault.h"

namespace tessera_standin {

void PlatformThreadFault(std::string_view call, std::string_view channel) {
  const std::string line = FaultLine(call, channel) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tessera_standin
