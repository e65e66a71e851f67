// StandardMessageCodec: one value per message.
#include "embedding/standard_message_codec.h"

#include "embedding/byte_buffer_streams.h"
#include "embedding/codec_cache.h"

namespace tessera {

// Turns one EncodableValue into a byte vector and back, leaving the encoding itself to the
// serializer the codec was built with. Each call sets up its own reader or writer, so a shared
// instance carries nothing over from one message to the next. Instances come from a cache keyed by
// serializer.
const StandardMessageCodec& StandardMessageCodec::GetInstance(const StandardCodecSerializer* serializer) {
  return internal::CachedCodec<StandardMessageCodec>(serializer, [](const StandardCodecSerializer* s) {
    // Plain new because the constructor is private: this lambda may call it, std::make_unique may
    // not.
    return std::unique_ptr<StandardMessageCodec>(new StandardMessageCodec(s));
  });
}

StandardMessageCodec::StandardMessageCodec(const StandardCodecSerializer* serializer)
    : serializer_(serializer) {}

StandardMessageCodec::~StandardMessageCodec() = default;

std::unique_ptr<EncodableValue> StandardMessageCodec::DecodeMessageInternal(const uint8_t* binary_message,
                                                                            size_t message_size) const {
  if (binary_message == nullptr) return std::make_unique<EncodableValue>();
  ByteBufferStreamReader reader(binary_message, message_size);
  return std::make_unique<EncodableValue>(serializer_->ReadValue(&reader));
}

std::unique_ptr<std::vector<uint8_t>> StandardMessageCodec::EncodeMessageInternal(
    const EncodableValue& message) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  // Reserving only sets capacity; the vector stays empty, so its final size is what the writer
  // appended.
  encoded->reserve(internal::kInitialEncodeCapacity);
  ByteBufferStreamWriter writer(encoded.get());
  serializer_->WriteValue(message, &writer);
  return encoded;
}

}  // namespace tessera
