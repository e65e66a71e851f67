// Channel tables: a host API's channels bound from rows of method name, operation and
// argument readers, read by one rule.
#ifndef BRIDGES_AUTH_CHANNEL_TABLE_H_
#define BRIDGES_AUTH_CHANNEL_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "bridges/common/host_api.h"
#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"
#include "embedding/message_codec.h"

namespace nimbus_auth_windows::channel_table {

using bridge_common::Arguments;
using bridge_common::Reply;
using tessera::EncodableValue;

// Argument readers. Each reads the position its row gives it, the way its operation takes
// the argument, and throws as Arguments does (null, wrong kind, wrong class, missing).

// A required value of kind T (text, boolean, map...).
template <typename T>
struct Required {
  std::string_view name;
  const T& Read(const Arguments& args, size_t position) const { return args.Required<T>(position, name); }
};
// A required integer, 32- or 64-bit on the wire.
struct Int {
  std::string_view name;
  int64_t Read(const Arguments& args, size_t position) const { return args.RequiredInt(position, name); }
};
// A required message class T.
template <typename T>
struct Record {
  std::string_view name;
  const T& Read(const Arguments& args, size_t position) const { return args.RequiredCustom<T>(position, name); }
};
// A message class T or null (nullptr).
template <typename T>
struct OptionalRecord {
  const T* Read(const Arguments& args, size_t position) const { return args.OptionalCustom<T>(position); }
};
// A text, or nullptr for any other value, null included.
struct TextOrAbsent {
  const std::string* Read(const Arguments& args, size_t position) const {
    return args.At(position).GetIf<std::string>();
  }
};

// What a row installs: reads the message and starts the operation with a result function
// that sends its reply.
template <typename Api>
using Handler = std::function<void(Api* api, const EncodableValue& message, const Reply& reply)>;

template <typename Api>
struct Row {
  std::string_view method;
  Handler<Api> handler;
};

namespace internal {

// The reading rule: position I is read (and may throw) before position I + 1 is looked at,
// so the first faulty position decides the reply; the operation starts once all are read.
template <size_t I, typename Api, typename Operation, typename Readers, typename... Values>
void ReadFrom(const Arguments& args, const Readers& readers, Api* api, Operation operation, const Reply& reply,
              const Values&... values) {
  if constexpr (I == std::tuple_size_v<Readers>) {
    // Converts to the operation's result function, with or without a value.
    (api->*operation)(values..., [reply](auto outcome) { bridge_common::ReplyWith(reply, std::move(outcome)); });
  } else {
    const auto& value = std::get<I>(readers).Read(args, I);
    ReadFrom<I + 1>(args, readers, api, operation, reply, values..., value);
  }
}

}  // namespace internal

// The handler of `operation`, whose arguments are read by `readers`, one per position from 0.
template <typename Api, typename... Params, typename... Readers>
Handler<Api> Bind(void (Api::*operation)(Params...), Readers... readers) {
  static_assert(sizeof...(Readers) + 1 == sizeof...(Params), "one reader per argument before the result");
  return [operation, readers = std::tuple<Readers...>(readers...)](Api* api, const EncodableValue& message,
                                                                  const Reply& reply) {
    internal::ReadFrom<0>(Arguments(message), readers, api, operation, reply);
  };
}

// Installs every row, in order, on "<api>.<method>" channels (see bridge_common::ChannelName),
// or removes them when `api` is null. Platform thread; `codec` and `api` outlive the handlers.
template <typename Api>
void Install(tessera::BinaryMessenger* messenger, const tessera::MessageCodec<EncodableValue>* codec,
             std::string_view package, std::string_view api_name, std::string_view suffix, Api* api,
             std::initializer_list<Row<Api>> rows) {
  bridge_common::HostApiChannels channels(messenger, codec, package, api_name, suffix);
  for (const Row<Api>& row : rows) channels.Set(row.method, api, row.handler);
}

}  // namespace nimbus_auth_windows::channel_table

#endif  // BRIDGES_AUTH_CHANNEL_TABLE_H_
