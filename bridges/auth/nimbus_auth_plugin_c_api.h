// C entry point through which the host's registrant registers the auth bridge.
#ifndef BRIDGES_AUTH_NIMBUS_AUTH_PLUGIN_C_API_H_
#define BRIDGES_AUTH_NIMBUS_AUTH_PLUGIN_C_API_H_

#include "bridges/common/plugin_export.h"
#include "tessera_desktop.h"

#ifdef __cplusplus
extern "C" {
#endif

// Registers the auth bridge with the engine's registrar; does nothing without
// a running engine (null registrar). Platform thread.
NIMBUS_PLUGIN_EXPORT void NimbusAuthPluginCApiRegisterWithRegistrar(TesseraDesktopPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif

#endif  // BRIDGES_AUTH_NIMBUS_AUTH_PLUGIN_C_API_H_
