// Engine stand-in: the fault line, shared by both platforms' ways of ending the process.
#include <string>

#include "fault.h"

namespace tessera_standin {

std::string FaultLine(std::string_view call, std::string_view channel) {
  std::string line = "tessera: fatal: ";
  line += call;
  line += " on channel \"";
  line += channel;
  line += "\" from a thread that is not the platform thread; host-to-UI messages are accepted on the platform "
          "thread only";
  return line;
}

}  // namespace tessera_standin
