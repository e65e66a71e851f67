// PluginRegistrar: construction from the embedder registrar and the teardown order.
#include "embedding/plugin_registrar.h"

#include <utility>

namespace tessera {

PluginRegistrar::PluginRegistrar(TesseraDesktopPluginRegistrarRef registrar)
    : registrar_(registrar),
      messenger_(std::make_unique<BinaryMessengerImpl>(TesseraDesktopPluginRegistrarGetMessenger(registrar))),
      texture_registrar_(
          std::make_unique<TextureRegistrarImpl>(TesseraDesktopRegistrarGetTextureRegistrar(registrar))) {}

PluginRegistrar::~PluginRegistrar() {
  ClearPlugins();  // before the messenger they may still use
  messenger_.reset();
  texture_registrar_.reset();
}

void PluginRegistrar::AddPlugin(std::unique_ptr<Plugin> plugin) {
  if (plugin) plugins_.insert(std::move(plugin));
}

void PluginRegistrar::ClearPlugins() {
  // Moved out first, so a plugin's destructor sees a consistent registrar.
  std::set<std::unique_ptr<Plugin>> plugins = std::move(plugins_);
  plugins_.clear();
}

}  // namespace tessera
