// Fuzzes StandardMethodCodec::DecodeMethodCall.
#include <cstddef>
#include <cstdint>

#include "embedding/standard_method_codec.h"
#include "fuzz/codec/fuzz_quiet.h"

// Decodes the input as a method call and, when that yields one, encodes and decodes it again,
// trapping unless the second decode succeeds with the same method name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessera::fuzz::SilenceCodecDiagnostics();
  const tessera::StandardMethodCodec& codec = tessera::StandardMethodCodec::GetInstance();
  auto call = codec.DecodeMethodCall(data, size);
  if (call) {
    auto encoded = codec.EncodeMethodCall(*call);
    auto again = codec.DecodeMethodCall(*encoded);
    if (!again || again->method_name() != call->method_name()) __builtin_trap();
  }
  return 0;
}
