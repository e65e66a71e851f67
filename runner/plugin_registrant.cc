// The plugin registrant: the nine plugins, in registration order.
#include "runner/plugin_registrant.h"

#include "bridges/auth/nimbus_auth_plugin_c_api.h"
#include "bridges/core/nimbus_core_plugin_c_api.h"
#include "connectivity_windows_plugin.h"
#include "file_selector_windows.h"
#include "in_app_web_view_windows_plugin.h"
#include "pdf_viewer_windows_plugin.h"
#include "secure_storage_windows_plugin.h"
#include "share_windows_plugin.h"
#include "url_launcher_windows.h"

// Fetches a registrar from the registry under each plugin's name and passes it straight to that
// plugin's C registration function. The calls run one after another on the calling thread, and no
// result is checked or returned. TesseraWindow::OnCreate calls this once the engine is known to
// exist and before it adopts the view; the registry is dereferenced at once, so it must not be
// null.
void RegisterPlugins(tessera::PluginRegistry* registry) {
  ConnectivityWindowsPluginRegisterWithRegistrar(registry->GetRegistrarForPlugin("ConnectivityWindowsPlugin"));
  FileSelectorWindowsRegisterWithRegistrar(registry->GetRegistrarForPlugin("FileSelectorWindows"));
  // This entry is called in every build; without the auth bridge it only prints a notice to
  // standard error.
  NimbusAuthPluginCApiRegisterWithRegistrar(registry->GetRegistrarForPlugin("NimbusAuthPluginCApi"));
  NimbusCorePluginCApiRegisterWithRegistrar(registry->GetRegistrarForPlugin("NimbusCorePluginCApi"));
  InAppWebViewWindowsPluginCApiRegisterWithRegistrar(registry->GetRegistrarForPlugin("InAppWebViewWindowsPluginCApi"));
  SecureStorageWindowsPluginRegisterWithRegistrar(registry->GetRegistrarForPlugin("SecureStorageWindowsPlugin"));
  ShareWindowsPluginCApiRegisterWithRegistrar(registry->GetRegistrarForPlugin("ShareWindowsPluginCApi"));
  PdfViewerWindowsPluginRegisterWithRegistrar(registry->GetRegistrarForPlugin("PdfViewerWindowsPlugin"));
  UrlLauncherWindowsRegisterWithRegistrar(registry->GetRegistrarForPlugin("UrlLauncherWindows"));
}
