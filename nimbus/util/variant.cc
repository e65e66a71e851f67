// Variant storage, copying, ordering and the kind checks.
#include "nimbus/util/variant.h"

#include <cstring>

#include "nimbus/log/log.h"

namespace nimbus {
namespace {

// Holds one value as a type tag plus either an inline union member or one heap object owned by a
// unique_ptr. Constructors and factories set tag and payload together, and the value accessors
// check the tag before touching the payload, so the two must never disagree. Copies run through
// CopyFrom, which duplicates the heap object; moves run through MoveFrom, which takes the pointers
// and resets the source. Equality is built on operator<, which std::map also uses for keys. The
// names here are indexed by tag, so their order must follow the Type enum.
constexpr const char* kTypeNames[] = {"Null",   "Int64",       "Double",       "Bool",
                                      "StaticString", "MutableString", "Vector", "Map",
                                      "StaticBlob",   "MutableBlob",   "SmallString"};

// Compares the common prefix as unsigned bytes, then lets the shorter input sort first: for "ab"
// and "abc" n is 2, the prefixes match and the result is -1.
int CompareBytes(const void* a, std::size_t a_size, const void* b, std::size_t b_size) {
  const std::size_t n = a_size < b_size ? a_size : b_size;
  // A null blob arrives as a null pointer with size 0, and memcmp must not be given a null pointer
  // even for zero bytes.
  const int c = n == 0 ? 0 : std::memcmp(a, b, n);
  if (c != 0) return c;
  return a_size < b_size ? -1 : (a_size > b_size ? 1 : 0);
}

}  // namespace

Variant::Variant(std::int64_t value) : type_(kTypeInt64), int64_value_(value) {}
Variant::Variant(double value) : type_(kTypeDouble), double_value_(value) {}
Variant::Variant(bool value) : type_(kTypeBool), bool_value_(value) {}

Variant::Variant(const char* static_text) {
  // For null text the member initializers stand: tag Null, union value 0.
  if (static_text != nullptr) {
    type_ = kTypeStaticString;
    static_string_ = static_text;
  }
}

Variant::Variant(const std::string& text) {
  if (text.size() <= kMaxSmallStringSize) {
    type_ = kTypeSmallString;
    // Zeroing all 16 bytes supplies the terminator: 15 characters leave one zero byte, "hello"
    // leaves eleven.
    std::memset(small_string_.data, 0, sizeof(small_string_.data));
    std::memcpy(small_string_.data, text.data(), text.size());
    small_string_.size = static_cast<std::uint8_t>(text.size());
  } else {
    type_ = kTypeMutableString;
    mutable_string_ = std::make_unique<std::string>(text);
  }
}

Variant::Variant(std::vector<Variant> vector)
    : type_(kTypeVector), vector_(std::make_unique<std::vector<Variant>>(std::move(vector))) {}

Variant::Variant(std::map<Variant, Variant> map)
    : type_(kTypeMap), map_(std::make_unique<std::map<Variant, Variant>>(std::move(map))) {}

Variant Variant::MutableString(const std::string& text) {
  Variant v;
  v.type_ = kTypeMutableString;
  v.mutable_string_ = std::make_unique<std::string>(text);
  return v;
}

// Only the pointer is kept, here and in copies, so the bytes must outlive them all.
Variant Variant::StaticBlob(const void* data, std::size_t size) {
  Variant v;
  v.type_ = kTypeStaticBlob;
  v.static_blob_ = {static_cast<const std::uint8_t*>(data), data == nullptr ? 0 : size};
  return v;
}

Variant Variant::MutableBlob(const void* data, std::size_t size) {
  Variant v;
  v.type_ = kTypeMutableBlob;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Null data still gets an empty vector, because the accessors and CopyFrom dereference
  // mutable_blob_ whenever the tag is MutableBlob.
  v.mutable_blob_ = data == nullptr ? std::make_unique<std::vector<std::uint8_t>>()
                                    : std::make_unique<std::vector<std::uint8_t>>(bytes, bytes + size);
  return v;
}

Variant::Variant(const Variant& other) { CopyFrom(other); }
Variant::Variant(Variant&& other) noexcept { MoveFrom(other); }

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    Variant copy(other);  // other may live inside this variant's payload
    // Comes after the copy, so an allocation failure throws while the old value is still intact.
    Clear();
    MoveFrom(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    Variant taken;
    taken.MoveFrom(other);  // other may live inside this variant's payload
    // For v = std::move(v.vector()[0]), taken already holds the element's payload when this
    // destroys the vector around it.
    Clear();
    MoveFrom(taken);
  }
  return *this;
}

Variant::~Variant() = default;

void Variant::Clear() {
  mutable_string_.reset();
  vector_.reset();
  map_.reset();
  mutable_blob_.reset();
  type_ = kTypeNull;
  // Makes int64_value_ the live union member again, which CopyScalar reads for a Null.
  int64_value_ = 0;
}

// The kinds held inline: copying them is the same for copy and move.
void Variant::CopyScalar(const Variant& other) {
  switch (other.type_) {
    case kTypeSmallString:
      small_string_ = other.small_string_;
      break;
    case kTypeStaticBlob:
      static_blob_ = other.static_blob_;
      break;
    case kTypeStaticString:
      static_string_ = other.static_string_;
      break;
    case kTypeDouble:
      double_value_ = other.double_value_;
      break;
    case kTypeBool:
      bool_value_ = other.bool_value_;
      break;
    // Null and Int64 land here, as do the owning kinds when MoveFrom calls; for those the union
    // still holds its initial 0.
    default:
      int64_value_ = other.int64_value_;
      break;
  }
}

// Fills only the payload of the source's kind and resets no other pointer, so the target must be
// freshly constructed.
void Variant::CopyFrom(const Variant& other) {
  type_ = other.type_;
  switch (other.type_) {
    case kTypeMutableString:
      mutable_string_ = std::make_unique<std::string>(*other.mutable_string_);
      break;
    case kTypeVector:
      // Each element goes through Variant's copy constructor, so nested containers are duplicated
      // at every depth.
      vector_ = std::make_unique<std::vector<Variant>>(*other.vector_);
      break;
    case kTypeMap:
      map_ = std::make_unique<std::map<Variant, Variant>>(*other.map_);
      break;
    case kTypeMutableBlob:
      mutable_blob_ = std::make_unique<std::vector<std::uint8_t>>(*other.mutable_blob_);
      break;
    default:
      CopyScalar(other);
      break;
  }
}

void Variant::MoveFrom(Variant& other) {
  type_ = other.type_;
  CopyScalar(other);
  // The four pointers need no switch: those the kind does not use are null and move as null.
  mutable_string_ = std::move(other.mutable_string_);
  vector_ = std::move(other.vector_);
  map_ = std::move(other.map_);
  mutable_blob_ = std::move(other.mutable_blob_);
  // Without this the source would keep an owning tag with a null pointer, and its next accessor
  // would dereference it.
  other.Clear();
}

const char* Variant::TypeName(std::int32_t t) {
  if (!(t >= 0 && t <= kMaxType)) {
    LogMisuse("t >= 0 && t <= num_variant_types");
    return "";
  }
  return kTypeNames[t];
}

bool Variant::AssertIsType(Type type) const {
  if (type_ == type) return true;
  LogError("this->type_ == static_cast<InternalType>(type)");
  LogMisuse("Expected Variant to be of type %s, but it was of type %s.", TypeName(type),
            TypeName(type_));
  return false;
}

bool Variant::AssertIsString() const {
  if (is_string()) return true;
  LogError("is_string()");
  LogMisuse("Expected Variant to be a String, but it was of type %s.", TypeName(type_));
  return false;
}

bool Variant::AssertIsBlob() const {
  if (is_blob()) return true;
  LogError("is_blob()");
  LogMisuse("Expected Variant to be a Blob, but it was of type %s.", TypeName(type_));
  return false;
}

// No conversion takes place: a Double holding 2.0 fails the check and yields 0, not 2.
std::int64_t Variant::int64_value() const {
  return AssertIsType(kTypeInt64) ? int64_value_ : 0;
}

double Variant::double_value() const {
  return AssertIsType(kTypeDouble) ? double_value_ : 0.0;
}

bool Variant::bool_value() const { return AssertIsType(kTypeBool) ? bool_value_ : false; }

const char* Variant::string_value() const {
  if (!AssertIsString()) return "";
  switch (type_) {
    case kTypeStaticString:
      return static_string_;
    case kTypeMutableString:
      return mutable_string_->c_str();
    default:
      // Points into the variant itself, so assigning, moving or destroying the variant invalidates
      // it.
      return small_string_.data;
  }
}

std::size_t Variant::string_size() const {
  if (!AssertIsString()) return 0;
  switch (type_) {
    case kTypeStaticString:
      // Measured on each call up to the first NUL, whereas an owned string reports its stored
      // size.
      return std::strlen(static_string_);
    case kTypeMutableString:
      return mutable_string_->size();
    default:
      return small_string_.size;
  }
}

const std::vector<Variant>& Variant::vector() const {
  // Static, so that the returned reference stays valid after the call.
  static const std::vector<Variant> kEmpty;
  return AssertIsType(kTypeVector) ? *vector_ : kEmpty;
}

std::vector<Variant>& Variant::vector() {
  if (AssertIsType(kTypeVector)) return *vector_;
  thread_local std::vector<Variant> scratch;  // kind error: hand out a throwaway
  // Drops what an earlier mismatch wrote; such calls on one thread share this object.
  scratch.clear();
  return scratch;
}

const std::map<Variant, Variant>& Variant::map() const {
  static const std::map<Variant, Variant> kEmpty;
  return AssertIsType(kTypeMap) ? *map_ : kEmpty;
}

std::map<Variant, Variant>& Variant::map() {
  if (AssertIsType(kTypeMap)) return *map_;
  thread_local std::map<Variant, Variant> scratch;  // kind error: hand out a throwaway
  scratch.clear();
  return scratch;
}

const std::uint8_t* Variant::blob_data() const {
  if (!AssertIsBlob()) return nullptr;
  // An empty vector's data() may be null, so a null result alone does not prove a kind error.
  return type_ == kTypeStaticBlob ? static_blob_.data : mutable_blob_->data();
}

std::size_t Variant::blob_size() const {
  if (!AssertIsBlob()) return 0;
  return type_ == kTypeStaticBlob ? static_blob_.size : mutable_blob_->size();
}

bool Variant::operator<(const Variant& other) const {
  // Strings and blobs are grouped before tags are compared, so a StaticString "id" equals a
  // SmallString "id". Numbers are not grouped: Int64 1 and Double 1.0 differ by tag.
  if (is_string() && other.is_string()) {
    return CompareBytes(string_value(), string_size(), other.string_value(),
                        other.string_size()) < 0;
  }
  if (is_blob() && other.is_blob()) {
    return CompareBytes(blob_data(), blob_size(), other.blob_data(), other.blob_size()) < 0;
  }
  if (type_ != other.type_) return type_ < other.type_;
  switch (type_) {
    case kTypeInt64:
      return int64_value_ < other.int64_value_;
    case kTypeDouble:
      return double_value_ < other.double_value_;
    case kTypeBool:
      return bool_value_ < other.bool_value_;
    case kTypeVector:
      // Lexicographic through this same operator, so [1, 2] sorts before [1, 3] and before [1, 2,
      // 0].
      return *vector_ < *other.vector_;
    case kTypeMap:
      return *map_ < *other.map_;
    // Only two Nulls get here, strings and blobs having returned above; neither is less, so they
    // are equal.
    default:
      return false;
  }
}

bool Variant::operator==(const Variant& other) const {
  // Neither side being less counts as equal, the same test std::map applies to its keys.
  return !(*this < other) && !(other < *this);
}

}  // namespace nimbus
