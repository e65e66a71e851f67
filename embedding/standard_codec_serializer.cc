// The standard wire encoding: type byte, then payload; little-endian numbers.
#include "embedding/standard_codec_serializer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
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

// Nesting depth of the list and map reads in progress on this thread; shared
// by every serializer so that subclasses recursing through ReadValue count too.
thread_local int read_depth = 0;

class DepthGuard {
 public:
  DepthGuard() { ++read_depth; }
  ~DepthGuard() { --read_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool exceeded() const { return read_depth > StandardCodecSerializer::kMaxNestingDepth; }
};

template <typename T>
void WriteScalar(T value, ByteStreamWriter* stream) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  stream->WriteBytes(bytes, sizeof(T));
}

template <typename T>
T ReadScalar(ByteStreamReader* stream) {
  uint8_t bytes[sizeof(T)] = {};
  stream->ReadBytes(bytes, sizeof(T));
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// Reads `count` elements of T into a new vector. When they cannot all be in
// the input, reports the short read and yields an empty vector without
// moving, instead of reserving what the count claims.
template <typename Container>
Container ReadElements(size_t count, ByteStreamReader* stream) {
  using T = typename Container::value_type;
  Container out;
  if (count == 0) return out;
  size_t length = count * sizeof(T);  // count < 2^32, so no overflow
  if (length > stream->BytesRemaining()) {
    ReportInvalidRead();
    return out;
  }
  if (const uint8_t* span = stream->ReadSpan(length)) {
    if constexpr (sizeof(T) == 1) {
      out.assign(reinterpret_cast<const typename Container::value_type*>(span),
                 reinterpret_cast<const typename Container::value_type*>(span) + count);
    } else {
      out.resize(count);
      std::memcpy(out.data(), span, length);
    }
    return out;
  }
  out.resize(count);
  stream->ReadBytes(reinterpret_cast<uint8_t*>(out.data()), length);
  return out;
}

}  // namespace

StandardCodecSerializer::StandardCodecSerializer() = default;
StandardCodecSerializer::~StandardCodecSerializer() = default;

const StandardCodecSerializer& StandardCodecSerializer::GetInstance() {
  // Never destroyed: codecs and replies may still use it while the process exits.
  alignas(StandardCodecSerializer) static unsigned char storage[sizeof(StandardCodecSerializer)];
  static const StandardCodecSerializer* instance = ::new (storage) StandardCodecSerializer();
  return *instance;
}

EncodableValue StandardCodecSerializer::ReadValue(ByteStreamReader* stream) const {
  uint8_t type = stream->ReadByte();
  return ReadValueOfType(type, stream);
}

void StandardCodecSerializer::WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const {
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
    case EncodableValue::kString: {
      const std::string& s = *value.GetIf<std::string>();
      stream->WriteByte(kTypeString);
      WriteSize(s.size(), stream);
      stream->WriteBytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
      return;
    }
    case EncodableValue::kUint8List: {
      const auto& list = *value.GetIf<std::vector<uint8_t>>();
      stream->WriteByte(kTypeUint8List);
      WriteSize(list.size(), stream);
      stream->WriteBytes(list.data(), list.size());
      return;
    }
    // Typed lists pad to their alignment even when empty: the reader always
    // skips to it after the count, so an unpadded empty list would misplace
    // whatever follows it.
    case EncodableValue::kInt32List: {
      const auto& list = *value.GetIf<std::vector<int32_t>>();
      stream->WriteByte(kTypeInt32List);
      WriteSize(list.size(), stream);
      stream->WriteAlignment(4);
      stream->WriteBytes(reinterpret_cast<const uint8_t*>(list.data()), list.size() * 4);
      return;
    }
    case EncodableValue::kInt64List: {
      const auto& list = *value.GetIf<std::vector<int64_t>>();
      stream->WriteByte(kTypeInt64List);
      WriteSize(list.size(), stream);
      stream->WriteAlignment(8);
      stream->WriteBytes(reinterpret_cast<const uint8_t*>(list.data()), list.size() * 8);
      return;
    }
    case EncodableValue::kDoubleList: {
      const auto& list = *value.GetIf<std::vector<double>>();
      stream->WriteByte(kTypeDoubleList);
      WriteSize(list.size(), stream);
      stream->WriteAlignment(8);
      stream->WriteBytes(reinterpret_cast<const uint8_t*>(list.data()), list.size() * 8);
      return;
    }
    case EncodableValue::kFloat32List: {
      const auto& list = *value.GetIf<std::vector<float>>();
      stream->WriteByte(kTypeFloat32List);
      WriteSize(list.size(), stream);
      stream->WriteAlignment(4);
      stream->WriteBytes(reinterpret_cast<const uint8_t*>(list.data()), list.size() * 4);
      return;
    }
    case EncodableValue::kList: {
      const auto& list = *value.GetIf<EncodableList>();
      stream->WriteByte(kTypeList);
      WriteSize(list.size(), stream);
      for (const EncodableValue& element : list) WriteValue(element, stream);
      return;
    }
    case EncodableValue::kMap: {
      const auto& map = *value.GetIf<EncodableMap>();
      stream->WriteByte(kTypeMap);
      WriteSize(map.size(), stream);
      for (const auto& [key, entry] : map) {
        WriteValue(key, stream);
        WriteValue(entry, stream);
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

EncodableValue StandardCodecSerializer::ReadValueOfType(uint8_t type, ByteStreamReader* stream) const {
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
      size_t size = ReadSize(stream);
      return EncodableValue(ReadElements<std::string>(size, stream));
    }
    case kTypeUint8List: {
      size_t size = ReadSize(stream);
      return EncodableValue(ReadElements<std::vector<uint8_t>>(size, stream));
    }
    case kTypeInt32List: {
      size_t size = ReadSize(stream);
      stream->ReadAlignment(4);
      return EncodableValue(ReadElements<std::vector<int32_t>>(size, stream));
    }
    case kTypeInt64List: {
      size_t size = ReadSize(stream);
      stream->ReadAlignment(8);
      return EncodableValue(ReadElements<std::vector<int64_t>>(size, stream));
    }
    case kTypeDoubleList: {
      size_t size = ReadSize(stream);
      stream->ReadAlignment(8);
      return EncodableValue(ReadElements<std::vector<double>>(size, stream));
    }
    case kTypeFloat32List: {
      size_t size = ReadSize(stream);
      stream->ReadAlignment(4);
      return EncodableValue(ReadElements<std::vector<float>>(size, stream));
    }
    case kTypeList: {
      DepthGuard depth;
      if (depth.exceeded()) {
        std::cerr << "Nesting too deep in StandardCodecSerializer::ReadValueOfType" << std::endl;
        return EncodableValue();
      }
      size_t size = ReadSize(stream);
      EncodableValue result{EncodableList()};
      EncodableList& list = *result.GetIf<EncodableList>();
      // Every element takes at least its type byte, so the bytes left bound
      // both the reservation and the number of elements read.
      list.reserve(std::min(size, stream->BytesRemaining()));
      for (size_t i = 0; i < size; ++i) {
        if (stream->BytesRemaining() == 0) {
          ReportInvalidRead();
          break;
        }
        uint8_t element_type = stream->ReadByte();
        list.push_back(ReadValueOfType(element_type, stream));
      }
      return result;
    }
    case kTypeMap: {
      DepthGuard depth;
      if (depth.exceeded()) {
        std::cerr << "Nesting too deep in StandardCodecSerializer::ReadValueOfType" << std::endl;
        return EncodableValue();
      }
      size_t size = ReadSize(stream);
      EncodableValue result{EncodableMap()};
      EncodableMap& map = *result.GetIf<EncodableMap>();
      for (size_t i = 0; i < size; ++i) {
        if (stream->BytesRemaining() == 0) {
          ReportInvalidRead();
          break;
        }
        uint8_t key_type = stream->ReadByte();
        EncodableValue key = ReadValueOfType(key_type, stream);
        uint8_t value_type = stream->ReadByte();
        EncodableValue value = ReadValueOfType(value_type, stream);
        // Keys written by a standard encoder arrive sorted, so the end is
        // the right hint; a repeated key keeps its first entry.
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

size_t StandardCodecSerializer::ReadSize(ByteStreamReader* stream) const {
  uint8_t byte = stream->ReadByte();
  if (byte < 254) return byte;
  if (byte == 254) return ReadScalar<uint16_t>(stream);
  return ReadScalar<uint32_t>(stream);
}

void StandardCodecSerializer::WriteSize(size_t size, ByteStreamWriter* stream) const {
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

}  // namespace tessera
