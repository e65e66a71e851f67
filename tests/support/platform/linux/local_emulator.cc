// On Linux a test may run the identity emulator in its own process.
#include "tests/support/emulator_client.h"
#include "tools/identity_emulator/identity_emulator.h"

namespace velmora::testing {
namespace {

class InProcessEmulator : public LocalEmulator {
 public:
  bool Start(std::string* error) {
    if (emulator_.Start()) return true;
    *error = emulator_.error();
    return false;
  }
  std::string address() const override { return emulator_.address(); }

 private:
  emulator::IdentityEmulator emulator_;
};

}  // namespace

std::unique_ptr<LocalEmulator> StartLocalEmulator(std::string* error) {
  auto local = std::make_unique<InProcessEmulator>();
  if (!local->Start(error)) return nullptr;
  return local;
}

}  // namespace velmora::testing
