// EncodableValue: the tagged value carried by every platform-channel message.
#ifndef EMBEDDING_ENCODABLE_VALUE_H_
#define EMBEDDING_ENCODABLE_VALUE_H_

#include <any>
#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace tessera {

class EncodableValue;

// Ordered list of values (kind 10).
using EncodableList = std::vector<EncodableValue>;
// Map kept sorted by the key order of EncodableValue (kind 11).
using EncodableMap = std::map<EncodableValue, EncodableValue>;

// Thrown by CustomEncodableValue::Get when the held object has another type.
// what() is "Bad any_cast" so that channel handlers can echo it unchanged.
class BadAnyCast : public std::bad_any_cast {
 public:
  const char* what() const noexcept override { return "Bad any_cast"; }
};

// One owned, copyable object of any type, recognised by its run-time type
// (kind 12). Only a serializer subclass knows how to write one. Copies are
// deep (the object is copied). Not thread-safe; owned by its creator.
class CustomEncodableValue {
 public:
  template <typename T>
  explicit CustomEncodableValue(const T& value) : value_(value) {}

  // The held object. Usable with std::any_cast.
  const std::any& value() const { return value_; }
  operator const std::any&() const { return value_; }  // NOLINT

  // Run-time type of the held object.
  const std::type_info& type() const { return value_.type(); }

  // The held object as T; throws BadAnyCast ("Bad any_cast") when it is not a T.
  template <typename T>
  const T& Get() const {
    const T* p = std::any_cast<T>(&value_);
    if (p == nullptr) throw BadAnyCast();
    return *p;
  }
  // The held object as T, or null when it is not a T.
  template <typename T>
  const T* GetIf() const {
    return std::any_cast<T>(&value_);
  }

  // Custom values have no meaningful order: they compare by object address,
  // so a value equals only itself.
  bool operator<(const CustomEncodableValue& other) const { return this < &other; }
  bool operator==(const CustomEncodableValue& other) const { return this == &other; }

 private:
  std::any value_;
};

namespace internal {
// Alternatives in kind order; the order is part of the wire contract (map key
// order) and must not change.
using EncodableValueVariant =
    std::variant<std::monostate,               // 0 null
                 bool,                         // 1
                 int32_t,                      // 2
                 int64_t,                      // 3
                 double,                       // 4
                 std::string,                  // 5
                 std::vector<uint8_t>,         // 6
                 std::vector<int32_t>,         // 7
                 std::vector<int64_t>,         // 8
                 std::vector<double>,          // 9
                 EncodableList,                // 10
                 EncodableMap,                 // 11
                 CustomEncodableValue,         // 12
                 std::vector<float>>;          // 13
}  // namespace internal

// A tagged union owning its content; default-constructed it is null.
// Copies are deep. Reading the content as the wrong kind throws
// std::bad_variant_access. Use Get<T>() for a stable what() text
// ("bad variant access"); std::get also works but its text is the standard
// library's own. Not thread-safe; values are not shared between threads.
class EncodableValue : public internal::EncodableValueVariant {
 public:
  using Variant = internal::EncodableValueVariant;

  // Kind indices (Variant::index()).
  enum Kind : size_t {
    kNull = 0,
    kBool,
    kInt32,
    kInt64,
    kDouble,
    kString,
    kUint8List,
    kInt32List,
    kInt64List,
    kDoubleList,
    kList,
    kMap,
    kCustom,
    kFloat32List,
  };

  using Variant::Variant;
  EncodableValue() = default;
  // A C string is a string value, never a boolean.
  explicit EncodableValue(const char* text) : Variant(std::string(text)) {}
  EncodableValue& operator=(const char* text) {
    Variant::operator=(std::string(text));
    return *this;
  }

  bool IsNull() const { return index() == kNull; }

  // The content as T; throws std::bad_variant_access ("bad variant access")
  // when the value holds another kind.
  template <typename T>
  const T& Get() const {
    const T* p = std::get_if<T>(static_cast<const Variant*>(this));
    if (p == nullptr) throw std::bad_variant_access();
    return *p;
  }
  template <typename T>
  T& Get() {
    T* p = std::get_if<T>(static_cast<Variant*>(this));
    if (p == nullptr) throw std::bad_variant_access();
    return *p;
  }
  // The content as T, or null when the value holds another kind.
  template <typename T>
  const T* GetIf() const {
    return std::get_if<T>(static_cast<const Variant*>(this));
  }
  template <typename T>
  T* GetIf() {
    return std::get_if<T>(static_cast<Variant*>(this));
  }

  // A 32- or 64-bit integer widened to 64 bits; throws std::bad_variant_access
  // for every other kind.
  int64_t LongValue() const;

  // Key order: by kind index, then within the kind (see encodable_value.cc).
  // A strict weak order for every value, NaN included. Declared as
  // non-template friends so that they win over the standard variant's
  // comparison templates (whose constraints recurse through EncodableList).
  friend std::weak_ordering operator<=>(const EncodableValue& a, const EncodableValue& b);
  friend bool operator<(const EncodableValue& a, const EncodableValue& b) {
    return (a <=> b) < 0;
  }
  // Same kind and equal content (custom values: the same object).
  friend bool operator==(const EncodableValue& a, const EncodableValue& b);
};

}  // namespace tessera

#endif  // EMBEDDING_ENCODABLE_VALUE_H_
