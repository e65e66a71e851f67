// C entry point through which the host's registrant registers the core bridge.
#include "bridges/core/nimbus_core_plugin_c_api.h"

#include "bridges/core/nimbus_core_plugin.h"
#include "embedding/plugin_registrar_manager.h"

void NimbusCorePluginCApiRegisterWithRegistrar(TesseraDesktopPluginRegistrarRef registrar) {
  nimbus_core_windows::NimbusCorePlugin::RegisterWithRegistrar(
      tessera::PluginRegistrarManager::GetInstance()->GetRegistrar(registrar));
}
