// Fuzzes StandardMessageCodec::DecodeMessage and re-encodes what it decodes.
#include <cstddef>
#include <cstdint>

#include "embedding/standard_message_codec.h"
#include "fuzz/codec/fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessera::fuzz::SilenceCodecDiagnostics();
  const tessera::StandardMessageCodec& codec = tessera::StandardMessageCodec::GetInstance();
  std::unique_ptr<tessera::EncodableValue> value = codec.DecodeMessage(data, size);
  // Whatever decodes must encode and decode again to the same value.
  std::unique_ptr<std::vector<uint8_t>> encoded = codec.EncodeMessage(*value);
  std::unique_ptr<tessera::EncodableValue> again = codec.DecodeMessage(*encoded);
  if (!(*again == *value)) __builtin_trap();
  return 0;
}
