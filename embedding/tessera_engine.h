// TesseraEngine: one embedder engine started on a TesseraProject.
#ifndef EMBEDDING_TESSERA_ENGINE_H_
#define EMBEDDING_TESSERA_ENGINE_H_

#include <functional>
#include <memory>
#include <string>

#include "embedding/binary_messenger.h"
#include "embedding/binary_messenger_impl.h"
#include "embedding/plugin_registry.h"
#include "embedding/tessera_project.h"
#include "tessera_desktop.h"

namespace tessera {

// Owns the engine until RelinquishEngine hands it to a view controller; keeps
// the handle afterwards for registrar lookups. Platform thread only.
class TesseraEngine : public PluginRegistry {
 public:
  // Creates the engine; without a resulting handle there is no messenger.
  explicit TesseraEngine(const TesseraProject& project);
  ~TesseraEngine() override;
  TesseraEngine(const TesseraEngine&) = delete;
  TesseraEngine& operator=(const TesseraEngine&) = delete;

  TesseraDesktopPluginRegistrarRef GetRegistrarForPlugin(const std::string& plugin_name) override;

  // The engine messenger, or null when creation failed.
  BinaryMessenger* messenger() const { return messenger_.get(); }

  // True when the embedder produced an engine.
  bool has_engine() const { return engine_ != nullptr; }

  void ReloadSystemFonts();

  // Runs `callback` once on the platform thread after the next frame; replaces
  // a pending callback.
  void SetNextFrameCallback(std::function<void()> callback);

  // Gives up ownership (the handle stays stored for lookups) and returns the handle.
  TesseraDesktopEngineRef RelinquishEngine();

  // Called by the new owner of a relinquished engine when the embedder ended
  // it (a failed view controller): forgets the handle and the messenger, so
  // later lookups report a stopped engine instead of touching freed state.
  void ForgetEndedEngine();

 private:
  static void OnNextFrame(void* user_data);

  TesseraDesktopEngineRef engine_ = nullptr;
  std::unique_ptr<BinaryMessengerImpl> messenger_;
  bool owns_engine_ = true;
  std::function<void()> next_frame_callback_;
};

}  // namespace tessera

#endif  // EMBEDDING_TESSERA_ENGINE_H_
