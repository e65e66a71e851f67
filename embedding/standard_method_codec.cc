// StandardMethodCodec: method calls and response envelopes.
#include "embedding/standard_method_codec.h"

#include <iostream>
#include <utility>

#include "embedding/byte_buffer_streams.h"
#include "embedding/codec_cache.h"

namespace tessera {
namespace {

// Packs method calls and their replies into byte vectors and unpacks them again. A call is two
// values back to back, with no leading byte; a reply starts with one raw byte, written without the
// serializer, that selects success or error. Nothing on the wire names the values, so each decoder
// must read them in the order the matching encoder wrote them. Absent parts are written as null
// values to keep the positions fixed.
constexpr uint8_t kEnvelopeSuccess = 0;
constexpr uint8_t kEnvelopeError = 1;

}  // namespace

const StandardMethodCodec& StandardMethodCodec::GetInstance(const StandardCodecSerializer* serializer) {
  return internal::CachedCodec<StandardMethodCodec>(serializer, [](const StandardCodecSerializer* s) {
    // The constructor is private, so std::make_unique could not reach it; the lambda has this
    // class's access.
    return std::unique_ptr<StandardMethodCodec>(new StandardMethodCodec(s));
  });
}

StandardMethodCodec::StandardMethodCodec(const StandardCodecSerializer* serializer)
    : serializer_(serializer) {}

StandardMethodCodec::~StandardMethodCodec() = default;

std::unique_ptr<MethodCall<EncodableValue>> StandardMethodCodec::DecodeMethodCallInternal(
    const uint8_t* message, size_t message_size) const {
  // A null buffer reads like an empty one.
  ByteBufferStreamReader reader(message, message == nullptr ? 0 : message_size);
  EncodableValue name = serializer_->ReadValue(&reader);
  // Points into `name`, or is null when it holds another type, so `name` must outlive its use
  // below.
  const std::string* method_name = name.GetIf<std::string>();
  if (method_name == nullptr) {
    std::cerr << "Invalid method call; method name is not a string." << std::endl;
    return nullptr;
  }
  // The reader now stands at the second value. The pointer handed on is non-null even for a call
  // encoded without arguments; it then holds a null value.
  auto arguments = std::make_unique<EncodableValue>(serializer_->ReadValue(&reader));
  return std::make_unique<MethodCall<EncodableValue>>(*method_name, std::move(arguments));
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeMethodCallInternal(
    const MethodCall<EncodableValue>& method_call) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  encoded->reserve(internal::kInitialEncodeCapacity);
  ByteBufferStreamWriter writer(encoded.get());
  serializer_->WriteValue(EncodableValue(method_call.method_name()), &writer);
  if (method_call.arguments() != nullptr) {
    serializer_->WriteValue(*method_call.arguments(), &writer);
  } else {
    serializer_->WriteValue(EncodableValue(), &writer);
  }
  return encoded;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeSuccessEnvelopeInternal(
    const EncodableValue* result) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  encoded->reserve(internal::kInitialEncodeCapacity);
  ByteBufferStreamWriter writer(encoded.get());
  writer.WriteByte(kEnvelopeSuccess);
  if (result != nullptr) {
    serializer_->WriteValue(*result, &writer);
  } else {
    // A missing result and a result holding null give the same bytes, and both decode as Success()
    // without a value.
    serializer_->WriteValue(EncodableValue(), &writer);
  }
  return encoded;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeErrorEnvelopeInternal(
    const std::string& error_code, const std::string& error_message,
    const EncodableValue* error_details) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  encoded->reserve(internal::kInitialEncodeCapacity);
  ByteBufferStreamWriter writer(encoded.get());
  writer.WriteByte(kEnvelopeError);
  serializer_->WriteValue(EncodableValue(error_code), &writer);
  // An empty message travels as null and decodes as an empty string again. With no details either,
  // the envelope is 01, the code, null, null: still three values after the byte.
  if (error_message.empty()) {
    serializer_->WriteValue(EncodableValue(), &writer);
  } else {
    serializer_->WriteValue(EncodableValue(error_message), &writer);
  }
  if (error_details != nullptr) {
    serializer_->WriteValue(*error_details, &writer);
  } else {
    serializer_->WriteValue(EncodableValue(), &writer);
  }
  return encoded;
}

// The first byte picks the branch. True means the envelope was recognised, even if `result` is
// null and nobody is told; a byte other than 0 or 1 returns false with `result` untouched.
bool StandardMethodCodec::DecodeAndProcessResponseEnvelopeInternal(
    const uint8_t* response, size_t response_size, MethodResult<EncodableValue>* result) const {
  ByteBufferStreamReader reader(response, response == nullptr ? 0 : response_size);
  uint8_t envelope = reader.ReadByte();
  switch (envelope) {
    case kEnvelopeSuccess: {
      EncodableValue value = serializer_->ReadValue(&reader);
      if (result != nullptr) {
        if (value.IsNull()) {
          result->Success();
        } else {
          result->Success(value);
        }
      }
      return true;
    }
    case kEnvelopeError: {
      // The three reads share one reader, and each moves it on, so they must stay in the order
      // code, message, details.
      EncodableValue code = serializer_->ReadValue(&reader);
      EncodableValue message = serializer_->ReadValue(&reader);
      EncodableValue details = serializer_->ReadValue(&reader);
      const std::string& error_code = code.Get<std::string>();
      const std::string error_message = message.IsNull() ? std::string() : message.Get<std::string>();
      if (result != nullptr) {
        if (details.IsNull()) {
          result->Error(error_code, error_message);
        } else {
          result->Error(error_code, error_message, details);
        }
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace tessera
