// Plugin stand-in: file selection; registration records the call so its order is observable.
#include "file_selector_windows.h"

#include "plugin_calls.h"

void FileSelectorWindowsRegisterWithRegistrar(TesseraDesktopPluginRegistrarRef registrar) { plugin_calls::Record("FileSelectorWindowsRegisterWithRegistrar", registrar); }
