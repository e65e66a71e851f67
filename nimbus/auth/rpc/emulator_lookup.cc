// Seam through which requests learn the emulator address an app's Auth was given.
#include "nimbus/auth/rpc/emulator_lookup.h"

#include <atomic>

namespace nimbus::auth {
namespace {

std::atomic<EmulatorAddressLookup> g_lookup{nullptr};

}  // namespace

void SetEmulatorAddressLookup(EmulatorAddressLookup lookup) { g_lookup.store(lookup); }

std::string LookUpEmulatorAddress(App* app) {
  EmulatorAddressLookup lookup = g_lookup.load();
  return lookup == nullptr ? std::string() : lookup(app);
}

}  // namespace nimbus::auth
