// Plugin stand-in: in-app web view; registration records the call so its order is observable.
#include "in_app_web_view_windows_plugin.h"

#include "plugin_calls.h"

void InAppWebViewWindowsPluginCApiRegisterWithRegistrar(TesseraDesktopPluginRegistrarRef registrar) { plugin_calls::Record("InAppWebViewWindowsPluginCApiRegisterWithRegistrar", registrar); }
