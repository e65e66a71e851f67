// BridgeInternalCodecSerializer: the core bridge's codec types.
#include "bridges/core/bridge_internal_codec_serializer.h"

#include "bridges/core/core_initialize_response.h"
#include "bridges/core/core_nimbus_options.h"

#include <new>

namespace nimbus_core_windows {

BridgeInternalCodecSerializer::BridgeInternalCodecSerializer() {
  Register<CoreNimbusOptions>(kCoreNimbusOptions);
  Register<CoreInitializeResponse>(kCoreInitializeResponse);
}

const BridgeInternalCodecSerializer& BridgeInternalCodecSerializer::GetInstance() {
  // Never destroyed: the cached codec and late replies may use it while the process exits.
  alignas(BridgeInternalCodecSerializer) static unsigned char storage[sizeof(BridgeInternalCodecSerializer)];
  static const BridgeInternalCodecSerializer* instance = ::new (storage) BridgeInternalCodecSerializer();
  return *instance;
}

const tessera::StandardMessageCodec& CoreCodec() {
  return tessera::StandardMessageCodec::GetInstance(&BridgeInternalCodecSerializer::GetInstance());
}

}  // namespace nimbus_core_windows
