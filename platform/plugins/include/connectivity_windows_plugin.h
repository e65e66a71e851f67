// Plugin stand-in: network connectivity, registered by the host and otherwise inert.
#pragma once

#include "tessera_desktop.h"

extern "C" {
// Records the call (see plugin_calls.h). Platform thread.
TESSERA_EXPORT void ConnectivityWindowsPluginRegisterWithRegistrar(TesseraDesktopPluginRegistrarRef registrar);
}
