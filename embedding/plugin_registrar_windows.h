// PluginRegistrarWindows: the plugin registrar with access to the engine's view.
#ifndef EMBEDDING_PLUGIN_REGISTRAR_WINDOWS_H_
#define EMBEDDING_PLUGIN_REGISTRAR_WINDOWS_H_

#include <memory>

#include "embedding/plugin_registrar.h"
#include "embedding/tessera_view.h"
#include "tessera_desktop.h"

namespace tessera {

// Platform thread only.
class PluginRegistrarWindows : public PluginRegistrar {
 public:
  explicit PluginRegistrarWindows(TesseraDesktopPluginRegistrarRef registrar);
  ~PluginRegistrarWindows() override;

  // The engine's view, or null when the registrar has none.
  TesseraView* GetView() const { return view_.get(); }

 private:
  std::unique_ptr<TesseraView> view_;
};

}  // namespace tessera

#endif  // EMBEDDING_PLUGIN_REGISTRAR_WINDOWS_H_
