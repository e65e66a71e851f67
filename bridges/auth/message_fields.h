// Reading and writing the list positions of the auth bridge's message classes.
#ifndef BRIDGES_AUTH_MESSAGE_FIELDS_H_
#define BRIDGES_AUTH_MESSAGE_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "bridges/common/message_serializer.h"
#include "embedding/encodable_value.h"

namespace nimbus_auth_windows::fields {

using tessera::CustomEncodableValue;
using tessera::EncodableList;
using tessera::EncodableMap;
using tessera::EncodableValue;

// Every reader throws on a bad element: std::bad_variant_access for a wrong
// kind, BadAnyCast for a nested record of another class, std::out_of_range
// (via CheckSize) for a list shorter than its class.

// The UI side may send fewer positions than a class has; never read past the end.
inline void CheckSize(const EncodableList& list, size_t size) {
  if (list.size() < size) throw std::out_of_range("record list too short");
}

template <typename T>
T Required(const EncodableList& list, size_t i) {
  return list[i].Get<T>();
}
template <typename T>
std::optional<T> Optional(const EncodableList& list, size_t i) {
  if (list[i].IsNull()) return std::nullopt;
  return list[i].Get<T>();
}

// Integer positions take a 32- or a 64-bit element.
inline int64_t RequiredInt(const EncodableList& list, size_t i) { return list[i].LongValue(); }
inline std::optional<int64_t> OptionalInt(const EncodableList& list, size_t i) {
  if (list[i].IsNull()) return std::nullopt;
  return list[i].LongValue();
}

// A nested record: only a custom value holding exactly T. A nested record that
// itself failed to decode reports its own failure text.
template <typename T>
const T& RequiredRecord(const EncodableList& list, size_t i) {
  const auto& custom = list[i].Get<CustomEncodableValue>();
  if (const auto* failure = custom.GetIf<bridge_common::DecodeFailure>()) throw std::runtime_error(failure->text);
  return custom.Get<T>();
}
template <typename T>
std::optional<T> OptionalRecord(const EncodableList& list, size_t i) {
  if (list[i].IsNull()) return std::nullopt;
  return RequiredRecord<T>(list, i);
}

// Absent optional fields are written as null.
template <typename T>
EncodableValue Value(const std::optional<T>& field) {
  return field ? EncodableValue(*field) : EncodableValue();
}
// Nested records are written as custom values so they carry their own type byte.
template <typename T>
EncodableValue Record(const T& record) {
  return EncodableValue(CustomEncodableValue(record));
}
template <typename T>
EncodableValue Record(const std::optional<T>& record) {
  return record ? Record(*record) : EncodableValue();
}

}  // namespace nimbus_auth_windows::fields

#endif  // BRIDGES_AUTH_MESSAGE_FIELDS_H_
