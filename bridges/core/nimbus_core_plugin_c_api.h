// C entry point through which the host's registrant registers the core bridge.
#ifndef BRIDGES_CORE_NIMBUS_CORE_PLUGIN_C_API_H_
#define BRIDGES_CORE_NIMBUS_CORE_PLUGIN_C_API_H_

#include "bridges/common/plugin_export.h"
#include "tessera_desktop.h"

#ifdef __cplusplus
extern "C" {
#endif

// Registers the core bridge with the engine's registrar. Platform thread.
NIMBUS_PLUGIN_EXPORT void NimbusCorePluginCApiRegisterWithRegistrar(TesseraDesktopPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif

#endif  // BRIDGES_CORE_NIMBUS_CORE_PLUGIN_C_API_H_
