// Host API plumbing shared by the bridges: channel names, argument reading, reply shapes.
#ifndef BRIDGES_COMMON_HOST_API_H_
#define BRIDGES_COMMON_HOST_API_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "bridges/common/tessera_error.h"
#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"
#include "embedding/message_codec.h"
#include "embedding/message_reply.h"

namespace bridge_common {

using tessera::EncodableList;
using tessera::EncodableValue;
using Reply = tessera::MessageReply<EncodableValue>;

// "dev.tessera.bridge.<package>.<api>.<method>", plus ".<suffix>" when the
// suffix is not empty.
std::string ChannelName(std::string_view package, std::string_view api, std::string_view method,
                        std::string_view suffix);

// [text, "Error", null]: the reply to a null argument or a failure while
// taking the arguments. Note the text comes first, unlike a TesseraError.
EncodableValue WrapError(std::string_view text);
// [code, message, details].
EncodableValue WrapError(const TesseraError& error);

// The text the UI side expects for a standard-library failure while taking
// arguments: "bad variant access", "invalid vector subscript", "Bad any_cast",
// "Bad optional access"; any other exception's own what().
std::string ExceptionText(const std::exception& e);

// A required argument was null; what() is "<name>_arg unexpectedly null.".
class NullArgument : public std::runtime_error {
 public:
  explicit NullArgument(std::string_view name);
};

// Reads a message's argument list. Every accessor throws (and the channel
// handler turns the exception into an error reply): the message is not a list
// (std::bad_variant_access), a position is missing (std::out_of_range), a
// required argument is null (NullArgument), a value is of another kind
// (std::bad_variant_access) or another message class (std::bad_any_cast).
class Arguments {
 public:
  // Also throws the failure of a message class that did not decode, wherever it stands in
  // the message (nested lists and maps included), before any argument is looked at.
  explicit Arguments(const EncodableValue& message);

  // The value at `index`, whatever its kind.
  const EncodableValue& At(size_t index) const { return list_.at(index); }

  // A required argument of kind T (string, bool, list, map...).
  template <typename T>
  const T& Required(size_t index, std::string_view name) const {
    return NonNull(index, name).Get<T>();
  }
  // A required integer; the UI side sends 32- or 64-bit by magnitude.
  int64_t RequiredInt(size_t index, std::string_view name) const {
    return NonNull(index, name).LongValue();
  }

  // A required argument holding a message class T as a custom value.
  template <typename T>
  const T& RequiredCustom(size_t index, std::string_view name) const {
    return Custom(NonNull(index, name)).Get<T>();
  }

  // An argument that may be null: null yields nullptr.
  template <typename T>
  const T* Optional(size_t index) const {
    const EncodableValue& value = At(index);
    return value.IsNull() ? nullptr : &value.Get<T>();
  }
  template <typename T>
  const T* OptionalCustom(size_t index) const {
    const EncodableValue& value = At(index);
    return value.IsNull() ? nullptr : &Custom(value).Get<T>();
  }

 private:
  const EncodableValue& NonNull(size_t index, std::string_view name) const;
  // The custom value, or the exception of a message class that failed to decode.
  static const tessera::CustomEncodableValue& Custom(const EncodableValue& value);

  const EncodableList& list_;
};

// Wraps a success value for a reply: message classes travel as custom values,
// everything else as the value itself.
template <typename T>
EncodableValue ToEncodable(T value) {
  if constexpr (std::is_constructible_v<EncodableValue, T>) {
    return EncodableValue(std::move(value));
  } else {
    return EncodableValue(tessera::CustomEncodableValue(std::move(value)));
  }
}

// Sends [value] or [code, message, details].
template <typename T>
void ReplyWith(const Reply& reply, ErrorOr<T>&& result) {
  if (result.has_error()) {
    reply(WrapError(result.error()));
    return;
  }
  reply(EncodableValue(EncodableList{ToEncodable(std::move(result).TakeValue())}));
}
// Sends [null] or [code, message, details].
void ReplyWith(const Reply& reply, const std::optional<TesseraError>& error);

// Installs one host API's handlers on a messenger, one channel per method.
// Platform thread only; the object may be discarded after the Set calls.
class HostApiChannels {
 public:
  // `codec` must outlive the installed handlers (bridge codecs live until exit).
  HostApiChannels(tessera::BinaryMessenger* messenger, const tessera::MessageCodec<EncodableValue>* codec,
                  std::string_view package, std::string_view api, std::string_view suffix);

  // With an API object, installs `method_handler(api, message, reply)` on the
  // method's channel; with none, removes the channel's handler. A standard
  // exception thrown by the handler before it replies is answered with
  // [ExceptionText, "Error", null].
  template <typename Api, typename F>
  void Set(std::string_view method, Api* api, F method_handler) const {
    if (api == nullptr) {
      Install(method, nullptr);
      return;
    }
    Install(method, [api, method_handler](const EncodableValue& message, const Reply& reply) {
      method_handler(api, message, reply);
    });
  }

 private:
  using Handler = std::function<void(const EncodableValue& message, const Reply& reply)>;
  void Install(std::string_view method, Handler handler) const;

  tessera::BinaryMessenger* messenger_;
  const tessera::MessageCodec<EncodableValue>* codec_;
  std::string package_;
  std::string api_;
  std::string suffix_;
};

}  // namespace bridge_common

#endif  // BRIDGES_COMMON_HOST_API_H_
