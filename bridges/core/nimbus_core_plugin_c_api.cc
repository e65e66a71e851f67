// C entry point through which the host's registrant registers the core bridge.
#include "bridges/core/nimbus_core_plugin_c_api.h"

#include "bridges/core/nimbus_core_plugin.h"
#include "embedding/plugin_registrar_manager.h"

void NimbusCorePluginCApiRegisterWithRegistrar(TesseraDesktopPluginRegistrarRef registrar) {
  // No registrar when the engine is not running: nothing to register with.
  tessera::PluginRegistrarWindows* windows_registrar =
      tessera::PluginRegistrarManager::GetInstance()->GetRegistrar(registrar);
  if (windows_registrar == nullptr) return;
  nimbus_core_windows::NimbusCorePlugin::RegisterWithRegistrar(windows_registrar);
}
