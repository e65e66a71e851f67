// The auth bridge's registration entry for builds without the auth bridge: its channels stay unanswered.
#include <iostream>

#include "runner/auth_bridge_entry.h"

void NimbusAuthPluginCApiRegisterWithRegistrar(TesseraDesktopPluginRegistrarRef) {
  std::cerr << "Auth bridge not built in: its channels are not registered." << std::endl;
}
