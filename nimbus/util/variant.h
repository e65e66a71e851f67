// Variant: the runtime's tagged value (null, numbers, bool, strings, vectors, maps, blobs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nimbus {

// Copying deep-copies owned payloads; moving transfers them and leaves the source Null.
// Reading a variant as the wrong kind logs an error and reports the misuse (LogMisuse, never
// fatal); the accessor returns a zero / empty value.
// Not thread-safe: one owner at a time.
class Variant {
 public:
  enum Type : std::int32_t {
    kTypeNull = 0,
    kTypeInt64,
    kTypeDouble,
    kTypeBool,
    kTypeStaticString,
    kTypeMutableString,
    kTypeVector,
    kTypeMap,
    kTypeStaticBlob,
    kTypeMutableBlob,
    kTypeSmallString,
  };
  // Highest valid type tag.
  static constexpr std::int32_t kMaxType = kTypeSmallString;
  // Longest text held inline as a SmallString.
  static constexpr std::size_t kMaxSmallStringSize = 15;

  Variant() = default;
  Variant(std::int64_t value);  // NOLINT: implicit like the other scalars
  Variant(int value) : Variant(static_cast<std::int64_t>(value)) {}
  Variant(double value);
  Variant(bool value);
  // A static string: the text must outlive the variant. Null gives a Null variant.
  Variant(const char* static_text);
  // An owned string: SmallString when it fits, else MutableString.
  Variant(const std::string& text);
  Variant(std::vector<Variant> vector);
  Variant(std::map<Variant, Variant> map);

  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  static Variant Null() { return Variant(); }
  // Always MutableString (never inline).
  static Variant MutableString(const std::string& text);
  static Variant StaticBlob(const void* data, std::size_t size);
  static Variant MutableBlob(const void* data, std::size_t size);
  static Variant EmptyVector() { return Variant(std::vector<Variant>()); }
  static Variant EmptyMap() { return Variant(std::map<Variant, Variant>()); }

  // The name of a type tag ("Null" ... "SmallString"); out of range reports the misuse
  // "t >= 0 && t <= num_variant_types" and returns "".
  static const char* TypeName(std::int32_t type);

  Type type() const { return type_; }
  bool is_null() const { return type_ == kTypeNull; }
  bool is_int64() const { return type_ == kTypeInt64; }
  bool is_double() const { return type_ == kTypeDouble; }
  bool is_bool() const { return type_ == kTypeBool; }
  bool is_vector() const { return type_ == kTypeVector; }
  bool is_map() const { return type_ == kTypeMap; }
  bool is_string() const {
    return type_ == kTypeStaticString || type_ == kTypeMutableString || type_ == kTypeSmallString;
  }
  bool is_blob() const { return type_ == kTypeStaticBlob || type_ == kTypeMutableBlob; }
  // Not a container and not a blob: usable as a map key.
  bool is_fundamental_type() const { return !is_vector() && !is_map() && !is_blob(); }

  std::int64_t int64_value() const;
  double double_value() const;
  bool bool_value() const;
  // The text of any string kind (NUL-terminated; "" on a kind error).
  const char* string_value() const;
  // Its size in bytes (may include embedded NULs for owned strings).
  std::size_t string_size() const;
  const std::vector<Variant>& vector() const;
  std::vector<Variant>& vector();
  const std::map<Variant, Variant>& map() const;
  std::map<Variant, Variant>& map();
  const std::uint8_t* blob_data() const;
  std::size_t blob_size() const;

  // Variant order: strings compare by text whatever their kind, blobs by bytes; otherwise
  // by type tag, then by value.
  bool operator<(const Variant& other) const;
  bool operator==(const Variant& other) const;
  bool operator!=(const Variant& other) const { return !(*this == other); }

 private:
  struct SmallText {
    char data[kMaxSmallStringSize + 1];
    std::uint8_t size;
  };
  struct BlobRef {
    const std::uint8_t* data;
    std::size_t size;
  };

  void Clear();
  void CopyFrom(const Variant& other);
  void CopyScalar(const Variant& other);
  void MoveFrom(Variant& other);
  bool AssertIsType(Type type) const;
  bool AssertIsString() const;
  bool AssertIsBlob() const;

  Type type_ = kTypeNull;
  union {
    std::int64_t int64_value_ = 0;
    double double_value_;
    bool bool_value_;
    const char* static_string_;
    SmallText small_string_;
    BlobRef static_blob_;
  };
  // Owned payloads; exactly one is set for the owning kinds.
  std::unique_ptr<std::string> mutable_string_;
  std::unique_ptr<std::vector<Variant>> vector_;
  std::unique_ptr<std::map<Variant, Variant>> map_;
  std::unique_ptr<std::vector<std::uint8_t>> mutable_blob_;
};

}  // namespace nimbus
