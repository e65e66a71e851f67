// The identity emulator is a Linux program: a Windows test reaches a running one.
#include "tests/support/emulator_client.h"

namespace velmora::testing {

std::unique_ptr<LocalEmulator> StartLocalEmulator(std::string* error) {
  *error = std::string(kTestEmulatorEnv) +
           " is not set: run the test through tests/support/with_emulator.sh (ctest does)";
  return nullptr;
}

}  // namespace velmora::testing
