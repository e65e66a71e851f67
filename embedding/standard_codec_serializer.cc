// The standard wire encoding: type byte, then payload; little-endian numbers.
#include "embedding/standard_codec_serializer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <iostream>
#include <new>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "embedding/byte_buffer_streams.h"

namespace tessera {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the wire format is little-endian and numbers are copied as they lie in memory");

enum TypeByte : uint8_t {
  kTypeNull = 0,
  kTypeTrue = 1,
  kTypeFalse = 2,
  kTypeInt32 = 3,
  kTypeInt64 = 4,
  kTypeLargeInt = 5,
  kTypeDouble = 6,
  kTypeString = 7,
  kTypeUint8List = 8,
  kTypeInt32List = 9,
  kTypeInt64List = 10,
  kTypeDoubleList = 11,
  kTypeList = 12,
  kTypeMap = 13,
  kTypeFloat32List = 14,
};

// State of the decode in progress on this thread, shared by every serializer
// so that subclasses recursing through ReadValue count too: the nesting depth
// (one per value frame: the outermost ReadValue, each list and map, each
// ReadValue a custom type makes for its payload) and the elements that list
// reservations may still claim. The budget is the size of the outermost input:
// each element takes at least one byte, so nested lists together never
// reserve more than the message can fill.
thread_local int read_depth = 0;
thread_local size_t reserve_budget = 0;

class DepthGuard {
 public:
  template <typename Reader>
  explicit DepthGuard(const Reader* stream) {
    if (read_depth++ == 0) reserve_budget = stream->BytesRemaining();
  }
  ~DepthGuard() { --read_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  // The outermost ReadValue is one frame more than the nesting it allows.
  bool exceeded() const { return read_depth > StandardCodecSerializer::kMaxNestingDepth + 1; }
};

// Takes up to `wanted` elements from the decode's reservation budget.
size_t TakeReservation(size_t wanted) {
  size_t granted = std::min(wanted, reserve_budget);
  reserve_budget -= granted;
  return granted;
}

template <typename T, typename Writer>
[[gnu::always_inline]] inline void WriteScalar(T value, Writer* stream) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  stream->WriteBytes(bytes, sizeof(T));
}

template <typename T, typename Reader>
T ReadScalar(Reader* stream) {
  uint8_t bytes[sizeof(T)] = {};
  stream->ReadBytes(bytes, sizeof(T));
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// Reads `count` elements into a new value holding a Container. When they
// cannot all be in the input, reports the short read and yields an empty
// container without moving, instead of reserving what the count claims.
template <typename Container, typename Reader>
EncodableValue ReadElements(size_t count, Reader* stream) {
  using T = typename Container::value_type;
  if (count == 0) {
    // Still a read: an alignment skip may have run past the end.
    uint8_t none;
    stream->ReadBytes(&none, 0);
    return EncodableValue(Container());
  }
  size_t length = count * sizeof(T);  // count < 2^32, so no overflow
  if (length > stream->BytesRemaining()) {
    ReportInvalidRead();
    return EncodableValue(Container());
  }
  if constexpr (sizeof(T) == 1) {
    // Bytes need no alignment: build the container straight from the input.
    if (const uint8_t* span = stream->ReadSpan(length)) {
      const T* first = reinterpret_cast<const T*>(span);
      return EncodableValue(std::in_place_type<Container>, first, first + count);
    }
  }
  EncodableValue result(std::in_place_type<Container>, count, T());
  Container& out = *result.template GetIf<Container>();
  if (const uint8_t* span = stream->ReadSpan(length)) {
    std::memcpy(out.data(), span, length);
  } else {
    stream->ReadBytes(reinterpret_cast<uint8_t*>(out.data()), length);
  }
  return result;
}

template <typename Writer>
[[gnu::always_inline]] inline void WriteSizeTo(size_t size, Writer* stream) {
  if (size < 254) {
    stream->WriteByte(static_cast<uint8_t>(size));
  } else if (size <= 0xffff) {
    stream->WriteByte(254);
    WriteScalar(static_cast<uint16_t>(size), stream);
  } else {
    stream->WriteByte(255);
    WriteScalar(static_cast<uint32_t>(size), stream);
  }
}

template <typename Reader>
size_t ReadSizeFrom(Reader* stream) {
  uint8_t byte = stream->ReadByte();
  if (byte < 254) return byte;
  if (byte == 254) return ReadScalar<uint16_t>(stream);
  return ReadScalar<uint32_t>(stream);
}

template <typename Element, typename Writer>
void WriteTypedList(uint8_t type, const std::vector<Element>& list, uint8_t alignment, Writer* stream) {
  stream->WriteByte(type);
  WriteSizeTo(list.size(), stream);
  // Padded even when empty: the reader always skips to the alignment after
  // the count, so an unpadded empty list would misplace what follows it.
  if (alignment > 1) stream->WriteAlignment(alignment);
  stream->WriteBytes(reinterpret_cast<const uint8_t*>(list.data()), list.size() * sizeof(Element));
}

// Appends to a vector through a cursor of its own: the vector is grown (and
// zero-filled) in large steps and cut back to the written length at the end,
// so each small write is a bounds check and a copy. Only for the base
// serializer's own traversal, where no other code sees the vector meanwhile.
class VectorAppender {
 public:
  explicit VectorAppender(std::vector<uint8_t>* buffer) : buffer_(buffer), used_(buffer->size()) {
    // Use the spare capacity, but zero-fill little of it for a small value
    // written into a large vector.
    buffer_->resize(std::min(buffer_->capacity(), used_ + kFirstStep));
  }
  ~VectorAppender() { buffer_->resize(used_); }
  VectorAppender(const VectorAppender&) = delete;
  VectorAppender& operator=(const VectorAppender&) = delete;

  void WriteByte(uint8_t byte) {
    Reserve(1);
    (*buffer_)[used_++] = byte;
  }
  void WriteBytes(const uint8_t* bytes, size_t length) {
    if (length == 0) return;
    if (buffer_->size() - used_ < length) return AppendGrowing(bytes, length);
    std::memcpy(buffer_->data() + used_, bytes, length);
    used_ += length;
  }
  void WriteAlignment(uint8_t alignment) {
    size_t mod = used_ % alignment;
    if (mod == 0) return;
    size_t padding = alignment - mod;
    Reserve(padding);
    std::memset(buffer_->data() + used_, 0, padding);
    used_ += padding;
  }

 private:
  static constexpr size_t kFirstStep = 4096;

  void Reserve(size_t length) {
    if (buffer_->size() - used_ < length) Grow(length);
  }
  // A run that does not fit is appended by the vector itself, which copies
  // it once instead of zero-filling the room first.
  [[gnu::noinline]] void AppendGrowing(const uint8_t* bytes, size_t length) {
    buffer_->resize(used_);
    buffer_->insert(buffer_->end(), bytes, bytes + length);
    used_ += length;
    buffer_->resize(buffer_->capacity());
  }
  [[gnu::noinline]] void Grow(size_t length) {
    buffer_->resize(std::max({buffer_->size() * 2, used_ + length, size_t{64}}));
  }

  std::vector<uint8_t>* buffer_;
  size_t used_;
};

void ReportTooDeep() {
  std::cerr << "Nesting too deep in StandardCodecSerializer::ReadValueOfType" << std::endl;
}

}  // namespace

namespace internal {

// The codec proper, generic over the stream types so that the common case
// (the base serializer over the buffer streams, both final) runs without
// virtual calls. `exact` says the serializer is the base class itself: then
// nested values may skip the virtual slot, which would land here anyway.
class StandardCodecSerializerImpl {
 public:
  static bool IsExact(const StandardCodecSerializer& s) { return typeid(s) == typeid(StandardCodecSerializer); }

  template <typename Writer>
  static void Write(const StandardCodecSerializer& s, bool exact, const EncodableValue& value, Writer* stream);

  template <typename Reader>
  static EncodableValue Read(const StandardCodecSerializer& s, bool exact, uint8_t type, Reader* stream);

 private:
  template <typename Writer>
  static void WriteNested(const StandardCodecSerializer& s, bool exact, const EncodableValue& value,
                          Writer* stream) {
    if constexpr (std::is_base_of_v<ByteStreamWriter, Writer>) {
      if (!exact) {
        s.WriteValue(value, stream);
        return;
      }
    }
    // Strings are the commonest leaves; writing them here saves a call.
    if (const std::string* text = value.GetIf<std::string>()) {
      WriteString(*text, stream);
      return;
    }
    Write(s, exact, value, stream);
  }

  template <typename Writer>
  [[gnu::always_inline]] static void WriteString(const std::string& text, Writer* stream) {
    stream->WriteByte(kTypeString);
    WriteSizeTo(text.size(), stream);
    stream->WriteBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }

  template <typename Reader>
  static EncodableValue ReadNested(const StandardCodecSerializer& s, bool exact, Reader* stream) {
    uint8_t type = stream->ReadByte();
    return exact ? Read(s, exact, type, stream) : s.ReadValueOfType(type, stream);
  }
};

template <typename Writer>
void StandardCodecSerializerImpl::Write(const StandardCodecSerializer& s, bool exact, const EncodableValue& value,
                                        Writer* stream) {
  switch (value.index()) {
    case EncodableValue::kNull:
      stream->WriteByte(kTypeNull);
      return;
    case EncodableValue::kBool:
      stream->WriteByte(*value.GetIf<bool>() ? kTypeTrue : kTypeFalse);
      return;
    case EncodableValue::kInt32:
      stream->WriteByte(kTypeInt32);
      WriteScalar(*value.GetIf<int32_t>(), stream);
      return;
    case EncodableValue::kInt64:
      stream->WriteByte(kTypeInt64);
      WriteScalar(*value.GetIf<int64_t>(), stream);
      return;
    case EncodableValue::kDouble:
      stream->WriteByte(kTypeDouble);
      stream->WriteAlignment(8);
      WriteScalar(*value.GetIf<double>(), stream);
      return;
    case EncodableValue::kString:
      WriteString(*value.GetIf<std::string>(), stream);
      return;
    case EncodableValue::kUint8List:
      WriteTypedList(kTypeUint8List, *value.GetIf<std::vector<uint8_t>>(), 1, stream);
      return;
    case EncodableValue::kInt32List:
      WriteTypedList(kTypeInt32List, *value.GetIf<std::vector<int32_t>>(), 4, stream);
      return;
    case EncodableValue::kInt64List:
      WriteTypedList(kTypeInt64List, *value.GetIf<std::vector<int64_t>>(), 8, stream);
      return;
    case EncodableValue::kDoubleList:
      WriteTypedList(kTypeDoubleList, *value.GetIf<std::vector<double>>(), 8, stream);
      return;
    case EncodableValue::kFloat32List:
      WriteTypedList(kTypeFloat32List, *value.GetIf<std::vector<float>>(), 4, stream);
      return;
    case EncodableValue::kList: {
      const auto& list = *value.GetIf<EncodableList>();
      stream->WriteByte(kTypeList);
      WriteSizeTo(list.size(), stream);
      for (const EncodableValue& element : list) WriteNested(s, exact, element, stream);
      return;
    }
    case EncodableValue::kMap: {
      const auto& map = *value.GetIf<EncodableMap>();
      stream->WriteByte(kTypeMap);
      WriteSizeTo(map.size(), stream);
      for (auto it = map.begin(); it != map.end();) {
        auto next = std::next(it);
        // Large maps are bound by node fetches; start the next one early.
        if (next != map.end()) {
          __builtin_prefetch(&next->first);
          __builtin_prefetch(&next->second);
        }
        WriteNested(s, exact, it->first, stream);
        WriteNested(s, exact, it->second, stream);
        it = next;
      }
      return;
    }
    case EncodableValue::kCustom:
    default:
      std::cerr << "Unhandled custom type in StandardCodecSerializer::WriteValue. "
                << "Custom types require codec extensions." << std::endl;
      stream->WriteByte(kTypeNull);
      return;
  }
}

template <typename Reader>
EncodableValue StandardCodecSerializerImpl::Read(const StandardCodecSerializer& s, bool exact, uint8_t type,
                                                 Reader* stream) {
  switch (type) {
    case kTypeNull:
      return EncodableValue();
    case kTypeTrue:
      return EncodableValue(true);
    case kTypeFalse:
      return EncodableValue(false);
    case kTypeInt32:
      return EncodableValue(ReadScalar<int32_t>(stream));
    case kTypeInt64:
      return EncodableValue(ReadScalar<int64_t>(stream));
    case kTypeDouble:
      stream->ReadAlignment(8);
      return EncodableValue(ReadScalar<double>(stream));
    case kTypeLargeInt:
    case kTypeString: {
      size_t size = ReadSizeFrom(stream);
      return ReadElements<std::string>(size, stream);
    }
    case kTypeUint8List: {
      size_t size = ReadSizeFrom(stream);
      return ReadElements<std::vector<uint8_t>>(size, stream);
    }
    case kTypeInt32List: {
      size_t size = ReadSizeFrom(stream);
      stream->ReadAlignment(4);
      return ReadElements<std::vector<int32_t>>(size, stream);
    }
    case kTypeInt64List: {
      size_t size = ReadSizeFrom(stream);
      stream->ReadAlignment(8);
      return ReadElements<std::vector<int64_t>>(size, stream);
    }
    case kTypeDoubleList: {
      size_t size = ReadSizeFrom(stream);
      stream->ReadAlignment(8);
      return ReadElements<std::vector<double>>(size, stream);
    }
    case kTypeFloat32List: {
      size_t size = ReadSizeFrom(stream);
      stream->ReadAlignment(4);
      return ReadElements<std::vector<float>>(size, stream);
    }
    case kTypeList: {
      DepthGuard depth(stream);
      if (depth.exceeded()) {
        ReportTooDeep();
        return EncodableValue();
      }
      size_t size = ReadSizeFrom(stream);
      EncodableValue result{EncodableList()};
      EncodableList& list = *result.GetIf<EncodableList>();
      // Every element takes at least its type byte, so the bytes left bound
      // the number of elements read, and the decode's budget the reservation.
      list.reserve(TakeReservation(std::min(size, stream->BytesRemaining())));
      for (size_t i = 0; i < size; ++i) {
        if (stream->BytesRemaining() == 0) {
          ReportInvalidRead();
          break;
        }
        list.push_back(ReadNested(s, exact, stream));
      }
      return result;
    }
    case kTypeMap: {
      DepthGuard depth(stream);
      if (depth.exceeded()) {
        ReportTooDeep();
        return EncodableValue();
      }
      size_t size = ReadSizeFrom(stream);
      EncodableValue result{EncodableMap()};
      EncodableMap& map = *result.GetIf<EncodableMap>();
      for (size_t i = 0; i < size; ++i) {
        if (stream->BytesRemaining() == 0) {
          ReportInvalidRead();
          break;
        }
        EncodableValue key = ReadNested(s, exact, stream);
        EncodableValue value = ReadNested(s, exact, stream);
        // Keys from a standard encoder arrive sorted, so the end is the right
        // hint; a repeated key keeps its first entry.
        map.emplace_hint(map.end(), std::move(key), std::move(value));
      }
      return result;
    }
    default:
      std::cerr << "Unknown type in StandardCodecSerializer::ReadValueOfType: " << static_cast<int>(type)
                << std::endl;
      return EncodableValue();
  }
}

}  // namespace internal

using internal::StandardCodecSerializerImpl;

StandardCodecSerializer::StandardCodecSerializer() = default;
StandardCodecSerializer::~StandardCodecSerializer() = default;

const StandardCodecSerializer& StandardCodecSerializer::GetInstance() {
  // Never destroyed: codecs and replies may still use it while the process exits.
  alignas(StandardCodecSerializer) static unsigned char storage[sizeof(StandardCodecSerializer)];
  static const StandardCodecSerializer* instance = ::new (storage) StandardCodecSerializer();
  return *instance;
}

EncodableValue StandardCodecSerializer::ReadValue(ByteStreamReader* stream) const {
  // Counted like a list level: custom types read their payload through here,
  // so a run of custom type bytes nests as deep as nested lists would.
  DepthGuard depth(stream);
  if (depth.exceeded()) {
    ReportTooDeep();
    return EncodableValue();
  }
  uint8_t type = stream->ReadByte();
  return ReadValueOfType(type, stream);
}

void StandardCodecSerializer::WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const {
  bool exact = StandardCodecSerializerImpl::IsExact(*this);
  if (typeid(*stream) == typeid(ByteBufferStreamWriter)) {
    auto* writer = static_cast<ByteBufferStreamWriter*>(stream);
    if (exact) {
      // Nothing but this traversal touches the vector until it returns.
      VectorAppender appender(writer->buffer());
      StandardCodecSerializerImpl::Write(*this, exact, value, &appender);
    } else {
      StandardCodecSerializerImpl::Write(*this, exact, value, writer);
    }
  } else {
    StandardCodecSerializerImpl::Write(*this, exact, value, stream);
  }
}

EncodableValue StandardCodecSerializer::ReadValueOfType(uint8_t type, ByteStreamReader* stream) const {
  bool exact = StandardCodecSerializerImpl::IsExact(*this);
  if (typeid(*stream) == typeid(ByteBufferStreamReader)) {
    return StandardCodecSerializerImpl::Read(*this, exact, type, static_cast<ByteBufferStreamReader*>(stream));
  }
  return StandardCodecSerializerImpl::Read(*this, exact, type, stream);
}

size_t StandardCodecSerializer::ReadSize(ByteStreamReader* stream) const { return ReadSizeFrom(stream); }

void StandardCodecSerializer::WriteSize(size_t size, ByteStreamWriter* stream) const { WriteSizeTo(size, stream); }

}  // namespace tessera
