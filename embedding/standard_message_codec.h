// StandardMessageCodec: whole messages in the standard encoding.
#ifndef EMBEDDING_STANDARD_MESSAGE_CODEC_H_
#define EMBEDDING_STANDARD_MESSAGE_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "embedding/encodable_value.h"
#include "embedding/message_codec.h"
#include "embedding/standard_codec_serializer.h"

namespace tessera {

class StandardMessageCodec : public MessageCodec<EncodableValue> {
 public:
  // The shared codec for `serializer` (null = the default serializer): one per
  // serializer address, created on first request, kept until exit. The
  // serializer must live until exit too. Callable from any thread (the cache
  // is locked, as replies may be encoded on worker threads).
  static const StandardMessageCodec& GetInstance(const StandardCodecSerializer* serializer = nullptr);

  ~StandardMessageCodec() override;

 protected:
  // A null `binary_message` yields a null value whatever the size; otherwise
  // one value is read and trailing bytes are ignored. Never returns null.
  std::unique_ptr<EncodableValue> DecodeMessageInternal(const uint8_t* binary_message,
                                                        size_t message_size) const override;
  std::unique_ptr<std::vector<uint8_t>> EncodeMessageInternal(
      const EncodableValue& message) const override;

 private:
  explicit StandardMessageCodec(const StandardCodecSerializer* serializer);

  const StandardCodecSerializer* serializer_;  // not owned
};

}  // namespace tessera

#endif  // EMBEDDING_STANDARD_MESSAGE_CODEC_H_
