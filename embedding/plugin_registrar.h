// Plugin and PluginRegistrar: plugin objects and the per-plugin registrar that owns them.
#ifndef EMBEDDING_PLUGIN_REGISTRAR_H_
#define EMBEDDING_PLUGIN_REGISTRAR_H_

#include <memory>
#include <set>

#include "embedding/binary_messenger.h"
#include "embedding/binary_messenger_impl.h"
#include "embedding/texture_registrar.h"
#include "embedding/texture_registrar_impl.h"
#include "tessera_desktop.h"

namespace tessera {

// Base of plugin objects; a registrar destroys its plugins.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

// Owns its plugins, its messenger and its texture registrar. Plugins are
// always destroyed while the messenger still exists. Platform thread only.
class PluginRegistrar {
 public:
  explicit PluginRegistrar(TesseraDesktopPluginRegistrarRef registrar);
  virtual ~PluginRegistrar();
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  TesseraDesktopPluginRegistrarRef registrar() const { return registrar_; }
  BinaryMessenger* messenger() const { return messenger_.get(); }
  TextureRegistrar* texture_registrar() const { return texture_registrar_.get(); }

  // Takes ownership of `plugin`, which lives until ClearPlugins or the registrar ends.
  void AddPlugin(std::unique_ptr<Plugin> plugin);
  // Destroys every owned plugin.
  void ClearPlugins();

 private:
  TesseraDesktopPluginRegistrarRef registrar_;
  std::unique_ptr<BinaryMessengerImpl> messenger_;
  std::unique_ptr<TextureRegistrarImpl> texture_registrar_;
  std::set<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace tessera

#endif  // EMBEDDING_PLUGIN_REGISTRAR_H_
