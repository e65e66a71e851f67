// Plugin stand-in: network connectivity; registration records the call so its order is observable.
#include "connectivity_windows_plugin.h"

#include "plugin_calls.h"

void ConnectivityWindowsPluginRegisterWithRegistrar(TesseraDesktopPluginRegistrarRef registrar) { plugin_calls::Record("ConnectivityWindowsPluginRegisterWithRegistrar", registrar); }
