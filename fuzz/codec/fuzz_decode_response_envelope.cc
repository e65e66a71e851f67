// Fuzzes StandardMethodCodec::DecodeAndProcessResponseEnvelope.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "embedding/method_result.h"
#include "embedding/standard_method_codec.h"
#include "fuzz/codec/fuzz_quiet.h"

namespace {

// Touches what it receives so that the sanitizers see every access.
class CountingResult : public tessera::MethodResult<tessera::EncodableValue> {
 public:
  size_t seen = 0;

 protected:
  void SuccessInternal(const tessera::EncodableValue* result) override { seen += result ? result->index() : 0; }
  void ErrorInternal(const std::string& code, const std::string& message,
                     const tessera::EncodableValue* details) override {
    seen += code.size() + message.size() + (details ? details->index() : 0);
  }
  void NotImplementedInternal() override { ++seen; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessera::fuzz::SilenceCodecDiagnostics();
  CountingResult result;
  try {
    tessera::StandardMethodCodec::GetInstance().DecodeAndProcessResponseEnvelope(data, size, &result);
  } catch (const std::bad_variant_access&) {
    // The documented answer to an error envelope whose code or message has the wrong kind.
  }
  return 0;
}
