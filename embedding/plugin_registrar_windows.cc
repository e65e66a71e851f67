// PluginRegistrarWindows: the view wrapper and the plugins-first teardown.
#include "embedding/plugin_registrar_windows.h"

namespace tessera {

PluginRegistrarWindows::PluginRegistrarWindows(TesseraDesktopPluginRegistrarRef registrar)
    : PluginRegistrar(registrar) {
  if (TesseraDesktopViewRef view = TesseraDesktopPluginRegistrarGetView(registrar)) {
    view_ = std::make_unique<TesseraView>(view);
  }
}

PluginRegistrarWindows::~PluginRegistrarWindows() {
  // Plugins may still use the view.
  ClearPlugins();
  view_.reset();
}

}  // namespace tessera
