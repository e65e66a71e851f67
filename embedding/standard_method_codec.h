// StandardMethodCodec: method calls and envelopes in the standard encoding.
#ifndef EMBEDDING_STANDARD_METHOD_CODEC_H_
#define EMBEDDING_STANDARD_METHOD_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "embedding/encodable_value.h"
#include "embedding/method_codec.h"
#include "embedding/standard_codec_serializer.h"

namespace tessera {

// Wire layouts (values are full standard values):
//   method call:      name (string), arguments (null when absent)
//   success envelope: 00, result (null when absent)
//   error envelope:   01, code (string), message (string, null when empty),
//                     details (null when absent)
class StandardMethodCodec : public MethodCodec<EncodableValue> {
 public:
  // The shared codec for `serializer` (null = the default serializer): one per
  // serializer address, created on first request, kept until exit; the
  // serializer must live until exit too. Callable from any thread (the cache
  // is locked, as replies may be encoded on worker threads).
  static const StandardMethodCodec& GetInstance(const StandardCodecSerializer* serializer = nullptr);

  ~StandardMethodCodec() override;

 protected:
  // Null (after "Invalid method call; method name is not a string.") when the
  // first value is not a string; trailing bytes after the arguments ignored.
  std::unique_ptr<MethodCall<EncodableValue>> DecodeMethodCallInternal(
      const uint8_t* message, size_t message_size) const override;
  std::unique_ptr<std::vector<uint8_t>> EncodeMethodCallInternal(
      const MethodCall<EncodableValue>& method_call) const override;
  std::unique_ptr<std::vector<uint8_t>> EncodeSuccessEnvelopeInternal(
      const EncodableValue* result) const override;
  std::unique_ptr<std::vector<uint8_t>> EncodeErrorEnvelopeInternal(
      const std::string& error_code, const std::string& error_message,
      const EncodableValue* error_details) const override;
  // 00: success with the value (none when null). 01: error with code (must be
  // a string), message (null reads as "") and details (none when null).
  bool DecodeAndProcessResponseEnvelopeInternal(const uint8_t* response, size_t response_size,
                                                MethodResult<EncodableValue>* result) const override;

 private:
  explicit StandardMethodCodec(const StandardCodecSerializer* serializer);

  const StandardCodecSerializer* serializer_;  // not owned
};

}  // namespace tessera

#endif  // EMBEDDING_STANDARD_METHOD_CODEC_H_
