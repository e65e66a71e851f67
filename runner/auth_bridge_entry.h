// The auth bridge's C registration entry, as the registrant calls it.
#ifndef RUNNER_AUTH_BRIDGE_ENTRY_H_
#define RUNNER_AUTH_BRIDGE_ENTRY_H_

#include "tessera_desktop.h"

extern "C" {
// Provided by the auth bridge library, or by auth_bridge_absent.cc in builds without it.
void NimbusAuthPluginCApiRegisterWithRegistrar(TesseraDesktopPluginRegistrarRef registrar);
}

#endif  // RUNNER_AUTH_BRIDGE_ENTRY_H_
