// NimbusAppHostApi: the UI side's per-app settings calls.
#ifndef BRIDGES_CORE_NIMBUS_APP_HOST_API_H_
#define BRIDGES_CORE_NIMBUS_APP_HOST_API_H_

#include <functional>
#include <optional>
#include <string>

#include "bridges/core/core_types.h"
#include "embedding/binary_messenger.h"

namespace nimbus_core_windows {

// Each operation answers exactly once through its result callback (absent = success).
class NimbusAppHostApi {
 public:
  virtual ~NimbusAppHostApi() = default;
  virtual void SetAutomaticDataCollectionEnabled(const std::string& app_name, bool enabled,
                                                 std::function<void(std::optional<TesseraError> reply)> result) = 0;
  virtual void SetAutomaticResourceManagementEnabled(
      const std::string& app_name, bool enabled, std::function<void(std::optional<TesseraError> reply)> result) = 0;
  virtual void Delete(const std::string& app_name, std::function<void(std::optional<TesseraError> reply)> result) = 0;

  // As NimbusCoreHostApi::SetUp, on "...nimbus_core_platform_interface.NimbusAppHostApi.<op>".
  static void SetUp(tessera::BinaryMessenger* messenger, NimbusAppHostApi* api);
  static void SetUp(tessera::BinaryMessenger* messenger, NimbusAppHostApi* api, const std::string& suffix);
};

}  // namespace nimbus_core_windows

#endif  // BRIDGES_CORE_NIMBUS_APP_HOST_API_H_
