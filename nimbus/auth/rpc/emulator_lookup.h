// Seam through which requests learn the emulator address an app's Auth was given.
#pragma once

#include <string>

namespace nimbus {
class App;
}  // namespace nimbus

namespace nimbus::auth {

// Returns the emulator address ("host:port") set for the app's Auth, or "" when
// none is set or the app has no Auth. Must not create an Auth. Any thread.
using EmulatorAddressLookup = std::string (*)(App* app);

// Installs the lookup used by every request built afterwards (null removes it).
// Thread-safe; Auth installs it once.
void SetEmulatorAddressLookup(EmulatorAddressLookup lookup);

// The installed lookup's answer for `app`, or "" when no lookup is installed.
// Thread-safe; the lookup runs on the calling thread.
std::string LookUpEmulatorAddress(App* app);

}  // namespace nimbus::auth
