// PluginRegistrarManager: the process-wide map from embedder registrars to their wrappers.
#ifndef EMBEDDING_PLUGIN_REGISTRAR_MANAGER_H_
#define EMBEDDING_PLUGIN_REGISTRAR_MANAGER_H_

#include <map>
#include <memory>

#include "embedding/plugin_registrar_windows.h"
#include "tessera_desktop.h"

namespace tessera {

// Not locked: platform thread only.
class PluginRegistrarManager {
 public:
  // The one manager, created on first use (thread-safe) and never destroyed.
  static PluginRegistrarManager* GetInstance();

  PluginRegistrarManager(const PluginRegistrarManager&) = delete;
  PluginRegistrarManager& operator=(const PluginRegistrarManager&) = delete;

  // The wrapper for `registrar`, created on first request; it lives until the
  // embedder destroys the registrar (at engine end). Null for a null registrar
  // (no engine was running), without creating anything.
  PluginRegistrarWindows* GetRegistrar(TesseraDesktopPluginRegistrarRef registrar);

 private:
  PluginRegistrarManager() = default;

  static void OnRegistrarDestroyed(TesseraDesktopPluginRegistrarRef registrar);

  std::map<TesseraDesktopPluginRegistrarRef, std::unique_ptr<PluginRegistrarWindows>> registrars_;
};

}  // namespace tessera

#endif  // EMBEDDING_PLUGIN_REGISTRAR_MANAGER_H_
