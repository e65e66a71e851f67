// BridgeInternalCodecSerializer: the core bridge's codec types (129 options, 130 response).
#ifndef BRIDGES_CORE_BRIDGE_INTERNAL_CODEC_SERIALIZER_H_
#define BRIDGES_CORE_BRIDGE_INTERNAL_CODEC_SERIALIZER_H_

#include "bridges/common/message_serializer.h"
#include "embedding/standard_message_codec.h"

namespace nimbus_core_windows {

class BridgeInternalCodecSerializer : public bridge_common::MessageSerializer {
 public:
  static constexpr uint8_t kCoreNimbusOptions = 129;
  static constexpr uint8_t kCoreInitializeResponse = 130;

  BridgeInternalCodecSerializer();

  // The process-wide instance, created on first use (thread-safe), never destroyed.
  static const BridgeInternalCodecSerializer& GetInstance();
};

// The codec of every core host API channel.
const tessera::StandardMessageCodec& CoreCodec();

}  // namespace nimbus_core_windows

#endif  // BRIDGES_CORE_BRIDGE_INTERNAL_CODEC_SERIALIZER_H_
