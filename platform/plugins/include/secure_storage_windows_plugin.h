// Plugin stand-in: secure key-value storage, registered by the host and otherwise inert.
#pragma once

#include "tessera_desktop.h"

extern "C" {
// Records the call (see plugin_calls.h). Platform thread.
TESSERA_EXPORT void SecureStorageWindowsPluginRegisterWithRegistrar(TesseraDesktopPluginRegistrarRef registrar);
}
