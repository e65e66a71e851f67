// Host API plumbing shared by the bridges.
#include "bridges/common/host_api.h"

#include <any>
#include <optional>
#include <variant>

#include "bridges/common/message_serializer.h"
#include "embedding/basic_message_channel.h"

namespace bridge_common {

// Connects API methods to named message channels and turns what happens in a handler into a reply
// list. Install registers a wrapper around the handler; Arguments checks the incoming message for
// classes that failed to decode and then gives access by position. Results go back through
// ReplyWith, and a standard exception that leaves the handler becomes an error through
// ExceptionText and WrapError. One element in the reply means success, three mean an error.
std::string ChannelName(std::string_view package, std::string_view api, std::string_view method,
                        std::string_view suffix) {
  std::string name = "dev.tessera.bridge.";
  name.append(package).append(".").append(api).append(".").append(method);
  if (!suffix.empty()) name.append(".").append(suffix);
  return name;
}

EncodableValue WrapError(std::string_view text) {
  return EncodableValue(EncodableList{EncodableValue(std::string(text)), EncodableValue("Error"),
                                      EncodableValue()});
}

EncodableValue WrapError(const TesseraError& error) {
  return EncodableValue(
      EncodableList{EncodableValue(error.code()), EncodableValue(error.message()), error.details()});
}

// Matches by dynamic type, so derived exceptions count too. Reading position 3 of a two-element
// list throws std::out_of_range and yields "invalid vector subscript".
std::string ExceptionText(const std::exception& e) {
  // The UI side matches on these texts; standard libraries word them differently.
  if (dynamic_cast<const std::bad_variant_access*>(&e) != nullptr) return "bad variant access";
  if (dynamic_cast<const std::out_of_range*>(&e) != nullptr) return "invalid vector subscript";
  if (dynamic_cast<const std::bad_any_cast*>(&e) != nullptr) return "Bad any_cast";
  if (dynamic_cast<const std::bad_optional_access*>(&e) != nullptr) return "Bad optional access";
  return e.what();
}

// The name "app" gives "app_arg unexpectedly null."; ExceptionText has no case for this type and
// passes the text on unchanged.
NullArgument::NullArgument(std::string_view name)
    : std::runtime_error(std::string(name) + "_arg unexpectedly null.") {}

namespace {

// The codec reads the whole message before a handler looks at it; a class that failed to
// decode anywhere fails the call, as a decoding exception would, even where no argument is read.
void ThrowDecodeFailure(const EncodableValue& value) {
  if (const auto* custom = value.GetIf<tessera::CustomEncodableValue>()) {
    if (const auto* failure = custom->GetIf<DecodeFailure>()) throw std::runtime_error(failure->text);
  } else if (const auto* list = value.GetIf<EncodableList>()) {
    for (const EncodableValue& element : *list) ThrowDecodeFailure(element);
  } else if (const auto* map = value.GetIf<tessera::EncodableMap>()) {
    for (const auto& [key, element] : *map) {
      // Keys are searched as well, since a map key can itself be a list, map or custom value.
      ThrowDecodeFailure(key);
      ThrowDecodeFailure(element);
    }
  }
}

}  // namespace

// The list is held by reference, so the message must outlive this object.
Arguments::Arguments(const EncodableValue& message) : list_(message.Get<EncodableList>()) {
  for (const EncodableValue& element : list_) ThrowDecodeFailure(element);
}

const EncodableValue& Arguments::NonNull(size_t index, std::string_view name) const {
  // A missing position throws here, before the null test, so the two mistakes get different error
  // texts.
  const EncodableValue& value = At(index);
  if (value.IsNull()) throw NullArgument(name);
  return value;
}

const tessera::CustomEncodableValue& Arguments::Custom(const EncodableValue& value) {
  const auto& custom = value.Get<tessera::CustomEncodableValue>();
  if (const auto* failure = custom.GetIf<DecodeFailure>()) throw std::runtime_error(failure->text);
  return custom;
}

void ReplyWith(const Reply& reply, const std::optional<TesseraError>& error) {
  reply(error ? WrapError(*error) : EncodableValue(EncodableList{EncodableValue()}));
}

HostApiChannels::HostApiChannels(tessera::BinaryMessenger* messenger,
                                 const tessera::MessageCodec<EncodableValue>* codec,
                                 std::string_view package, std::string_view api, std::string_view suffix)
    : messenger_(messenger), codec_(codec), package_(package), api_(api), suffix_(suffix) {}

void HostApiChannels::Install(std::string_view method, Handler handler) const {
  tessera::BasicMessageChannel<EncodableValue> channel(
      messenger_, ChannelName(package_, api_, method, suffix_), codec_);
  // Set passes nullptr to remove a method, which arrives here as an empty function.
  if (!handler) {
    channel.SetMessageHandler(nullptr);
    return;
  }
  // The handler moves into the closure because the parameter ends with Install, while calls come
  // later.
  channel.SetMessageHandler([handler = std::move(handler)](const EncodableValue& message, const Reply& reply) {
    try {
      handler(message, reply);
    } catch (const std::exception& e) {
      // Covers what is thrown before the handler returns; an operation that finishes later has to
      // report its error through its own reply.
      reply(WrapError(ExceptionText(e)));
    }
  });
}

}  // namespace bridge_common
