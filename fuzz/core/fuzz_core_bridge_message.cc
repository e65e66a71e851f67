// Fuzzes channel messages as the core bridge's codec decodes them, custom types included.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bridges/core/bridge_internal_codec_serializer.h"
#include "fuzz/codec/fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessera::fuzz::SilenceCodecDiagnostics();
  const tessera::StandardMessageCodec& codec = nimbus_core_windows::CoreCodec();
  std::unique_ptr<tessera::EncodableValue> value = codec.DecodeMessage(data, size);
  // Whatever decodes (message classes, failures to read one) must encode and
  // decode again. Custom values compare by address, so only the bytes' fate
  // is checked, not equality.
  std::unique_ptr<std::vector<uint8_t>> encoded = codec.EncodeMessage(*value);
  codec.DecodeMessage(*encoded);
  return 0;
}
