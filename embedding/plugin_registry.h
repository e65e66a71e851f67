// PluginRegistry: hands out the embedder's registrar for a plugin name.
#ifndef EMBEDDING_PLUGIN_REGISTRY_H_
#define EMBEDDING_PLUGIN_REGISTRY_H_

#include <string>

#include "tessera_desktop.h"

namespace tessera {

class PluginRegistry {
 public:
  virtual ~PluginRegistry() = default;

  // The registrar for `plugin_name`, or null (with a diagnostic) when there is
  // no engine. Platform thread only.
  virtual TesseraDesktopPluginRegistrarRef GetRegistrarForPlugin(const std::string& plugin_name) = 0;
};

}  // namespace tessera

#endif  // EMBEDDING_PLUGIN_REGISTRY_H_
