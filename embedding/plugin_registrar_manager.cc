// PluginRegistrarManager: registrar wrappers created on demand and destroyed at engine end.
#include "embedding/plugin_registrar_manager.h"

#include <utility>

namespace tessera {

PluginRegistrarManager* PluginRegistrarManager::GetInstance() {
  static PluginRegistrarManager* const instance = new PluginRegistrarManager();
  return instance;
}

PluginRegistrarWindows* PluginRegistrarManager::GetRegistrar(TesseraDesktopPluginRegistrarRef registrar) {
  if (registrar == nullptr) return nullptr;
  std::unique_ptr<PluginRegistrarWindows>& slot = registrars_[registrar];
  if (!slot) slot = std::make_unique<PluginRegistrarWindows>(registrar);
  TesseraDesktopPluginRegistrarSetDestructionHandler(registrar, OnRegistrarDestroyed);
  return slot.get();
}

void PluginRegistrarManager::OnRegistrarDestroyed(TesseraDesktopPluginRegistrarRef registrar) {
  auto& registrars = GetInstance()->registrars_;
  auto it = registrars.find(registrar);
  if (it == registrars.end()) return;
  // Out of the map first: plugin destructors may look registrars up again.
  std::unique_ptr<PluginRegistrarWindows> doomed = std::move(it->second);
  registrars.erase(it);
}

}  // namespace tessera
