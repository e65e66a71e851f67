// Plugin stand-in: URL launching; registration records the call so its order is observable.
#include "url_launcher_windows.h"

#include "plugin_calls.h"

void UrlLauncherWindowsRegisterWithRegistrar(TesseraDesktopPluginRegistrarRef registrar) { plugin_calls::Record("UrlLauncherWindowsRegisterWithRegistrar", registrar); }
