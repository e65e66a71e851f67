// NimbusCorePlugin: answers the core host APIs over the process-wide app registry.
#ifndef BRIDGES_CORE_NIMBUS_CORE_PLUGIN_H_
#define BRIDGES_CORE_NIMBUS_CORE_PLUGIN_H_

#include "bridges/core/nimbus_app_host_api.h"
#include "bridges/core/nimbus_core_host_api.h"
#include "embedding/plugin_registrar.h"
#include "embedding/plugin_registrar_windows.h"

namespace nimbus_core_windows {

inline constexpr char kLibraryName[] = "tessera-nimbus-core";
inline constexpr char kLibraryVersion[] = "3.15.2";

// Holds no state: everything lives in the app registry. Every operation answers
// synchronously on the platform thread.
class NimbusCorePlugin : public tessera::Plugin, public NimbusCoreHostApi, public NimbusAppHostApi {
 public:
  // Creates the plugin, installs both host APIs on the registrar's messenger,
  // hands the plugin to the registrar and registers the library version.
  // Platform thread; once per registrar.
  static void RegisterWithRegistrar(tessera::PluginRegistrarWindows* registrar);

  NimbusCorePlugin() = default;
  ~NimbusCorePlugin() override = default;

  void InitializeApp(const std::string& app_name, const CoreNimbusOptions& initialize_app_request,
                     std::function<void(ErrorOr<CoreInitializeResponse> reply)> result) override;
  void InitializeCore(std::function<void(ErrorOr<tessera::EncodableList> reply)> result) override;
  // Not available on this platform: answers an "unimplemented" error.
  void OptionsFromResource(std::function<void(ErrorOr<CoreNimbusOptions> reply)> result) override;

  // Accepted without effect.
  void SetAutomaticDataCollectionEnabled(const std::string& app_name, bool enabled,
                                         std::function<void(std::optional<TesseraError> reply)> result) override;
  void SetAutomaticResourceManagementEnabled(const std::string& app_name, bool enabled,
                                             std::function<void(std::optional<TesseraError> reply)> result) override;
  // Apps stay registered until the process ends: answers success, removes nothing.
  void Delete(const std::string& app_name, std::function<void(std::optional<TesseraError> reply)> result) override;
};

}  // namespace nimbus_core_windows

#endif  // BRIDGES_CORE_NIMBUS_CORE_PLUGIN_H_
