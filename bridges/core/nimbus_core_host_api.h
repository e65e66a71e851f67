// NimbusCoreHostApi: the UI side's calls to create and list apps.
#ifndef BRIDGES_CORE_NIMBUS_CORE_HOST_API_H_
#define BRIDGES_CORE_NIMBUS_CORE_HOST_API_H_

#include <functional>
#include <string>

#include "bridges/core/core_initialize_response.h"
#include "bridges/core/core_nimbus_options.h"
#include "bridges/core/core_types.h"
#include "embedding/binary_messenger.h"

namespace nimbus_core_windows {

// Each operation answers exactly once through its result callback, from any thread.
class NimbusCoreHostApi {
 public:
  virtual ~NimbusCoreHostApi() = default;
  virtual void InitializeApp(const std::string& app_name, const CoreNimbusOptions& initialize_app_request,
                             std::function<void(ErrorOr<CoreInitializeResponse> reply)> result) = 0;
  virtual void InitializeCore(std::function<void(ErrorOr<tessera::EncodableList> reply)> result) = 0;
  virtual void OptionsFromResource(std::function<void(ErrorOr<CoreNimbusOptions> reply)> result) = 0;

  // Installs a handler per operation on `messenger` (or removes them when `api`
  // is null), on "dev.tessera.bridge.nimbus_core_platform_interface.NimbusCoreHostApi.<op>"
  // with ".<suffix>" when not empty. Platform thread; `api` must outlive the handlers.
  static void SetUp(tessera::BinaryMessenger* messenger, NimbusCoreHostApi* api);
  static void SetUp(tessera::BinaryMessenger* messenger, NimbusCoreHostApi* api, const std::string& suffix);
};

}  // namespace nimbus_core_windows

#endif  // BRIDGES_CORE_NIMBUS_CORE_HOST_API_H_
