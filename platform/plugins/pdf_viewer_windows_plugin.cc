// Plugin stand-in: PDF viewing; registration records the call so its order is observable.
#include "pdf_viewer_windows_plugin.h"

#include "plugin_calls.h"

void PdfViewerWindowsPluginRegisterWithRegistrar(TesseraDesktopPluginRegistrarRef registrar) { plugin_calls::Record("PdfViewerWindowsPluginRegisterWithRegistrar", registrar); }
