// Plugin stand-in: sharing; registration records the call so its order is observable.
#include "share_windows_plugin.h"

#include "plugin_calls.h"

void ShareWindowsPluginCApiRegisterWithRegistrar(TesseraDesktopPluginRegistrarRef registrar) { plugin_calls::Record("ShareWindowsPluginCApiRegisterWithRegistrar", registrar); }
