// Plugin stand-in: secure key-value storage; registration records the call so its order is observable.
#include "secure_storage_windows_plugin.h"

#include "plugin_calls.h"

void SecureStorageWindowsPluginRegisterWithRegistrar(TesseraDesktopPluginRegistrarRef registrar) { plugin_calls::Record("SecureStorageWindowsPluginRegisterWithRegistrar", registrar); }
