// C entry point through which the host's registrant registers the auth bridge.
#include "bridges/auth/nimbus_auth_plugin_c_api.h"

#include "bridges/auth/nimbus_auth_plugin.h"
#include "embedding/plugin_registrar_manager.h"

void NimbusAuthPluginCApiRegisterWithRegistrar(TesseraDesktopPluginRegistrarRef registrar) {
  tessera::PluginRegistrarWindows* windows_registrar =
      tessera::PluginRegistrarManager::GetInstance()->GetRegistrar(registrar);
  if (windows_registrar == nullptr) return;
  nimbus_auth_windows::NimbusAuthPlugin::RegisterWithRegistrar(windows_registrar);
}
