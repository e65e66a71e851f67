// TesseraEngine: engine creation from the project, registrar lookup and frame callbacks.
#include "embedding/tessera_engine.h"

#include <iostream>
#include <utility>
#include <vector>

namespace tessera {

// Creates an engine from a project's settings, wraps its messenger and forwards registrar, font
// and frame requests to the embedder's C functions. The handle and the ownership flag are
// separate: after RelinquishEngine the handle still serves lookups, but the destructor no longer
// destroys it. If the embedder then ends that engine, ForgetEndedEngine must clear the handle.
// Frame callbacks come back through a static function that receives this object as user data.
TesseraEngine::TesseraEngine(const TesseraProject& project) {
  const std::vector<std::string>& arguments = project.entry_point_arguments();
  std::vector<const char*> argv;
  argv.reserve(arguments.size());
  // These pointers borrow the project's strings, and properties in turn borrows argv, so both must
  // stay in place until the create call returns.
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());

  TesseraDesktopEngineProperties properties{};
  properties.assets_path = project.assets_path().c_str();
  properties.icu_data_path = project.icu_data_path().c_str();
  properties.aot_library_path = project.aot_library_path().c_str();
  properties.entry_point = project.entry_point().c_str();
  properties.entry_point_argc = static_cast<int>(argv.size());
  properties.entry_point_argv = argv.empty() ? nullptr : argv.data();
  properties.engine_option_a = project.engine_option_a();
  properties.engine_option_b = project.engine_option_b();

  engine_ = TesseraDesktopEngineCreate(&properties);
  if (engine_ != nullptr) {
    messenger_ = std::make_unique<BinaryMessengerImpl>(TesseraDesktopEngineGetMessenger(engine_));
  }
}

TesseraEngine::~TesseraEngine() {
  // Skipped once the engine was relinquished, since its new owner ends it and it would otherwise
  // be destroyed twice.
  if (engine_ != nullptr && owns_engine_) TesseraDesktopEngineDestroy(engine_);
  engine_ = nullptr;
  next_frame_callback_ = nullptr;
  messenger_.reset();
}

TesseraDesktopPluginRegistrarRef TesseraEngine::GetRegistrarForPlugin(const std::string& plugin_name) {
  if (engine_ == nullptr) {
    std::cerr << "Cannot get plugin registrar on an engine that isn't running; call Run first." << std::endl;
    return nullptr;
  }
  return TesseraDesktopEngineGetPluginRegistrar(engine_, plugin_name.c_str());
}

void TesseraEngine::ReloadSystemFonts() { TesseraDesktopEngineReloadSystemFonts(engine_); }

void TesseraEngine::SetNextFrameCallback(std::function<void()> callback) {
  // Stored before registering, so OnNextFrame finds it whenever the embedder calls.
  next_frame_callback_ = std::move(callback);
  TesseraDesktopEngineSetNextFrameCallback(engine_, OnNextFrame, this);
}

TesseraDesktopEngineRef TesseraEngine::RelinquishEngine() {
  owns_engine_ = false;
  return engine_;
}

void TesseraEngine::ForgetEndedEngine() {
  engine_ = nullptr;
  messenger_.reset();
}

void TesseraEngine::OnNextFrame(void* user_data) {
  auto* self = static_cast<TesseraEngine*>(user_data);
  // Emptied before the call so the callback may install the next one.
  std::function<void()> callback = std::exchange(self->next_frame_callback_, nullptr);
  // Empty if an empty callback was set, or if an earlier call already took it.
  if (callback) callback();
}

}  // namespace tessera
