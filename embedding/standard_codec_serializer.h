// StandardCodecSerializer: maps EncodableValue to the standard wire encoding and back.
#ifndef EMBEDDING_STANDARD_CODEC_SERIALIZER_H_
#define EMBEDDING_STANDARD_CODEC_SERIALIZER_H_

#include <cstddef>
#include <cstdint>

#include "embedding/byte_streams.h"
#include "embedding/encodable_value.h"

namespace tessera {

namespace internal {
class StandardCodecSerializerImpl;
}  // namespace internal

// The standard encoding. Subclasses add custom types by overriding WriteValue
// and ReadValueOfType for their own type bytes (128 and up) and delegating
// everything else here; list elements and map entries are written and read
// through the virtual slots, so nested custom values reach the subclass.
//
// Decoding never throws, and all the reservations of one decode together
// never exceed what its input can fill: short reads print "Invalid read in StandardCodecByteStreamReader", unknown
// type bytes print their message and yield null. Holds no mutable state;
// usable from any thread.
class StandardCodecSerializer {
 public:
  // Values nested deeper than this (lists, maps and the payloads custom types
  // read through ReadValue) decode as null with "Nesting too deep in
  // StandardCodecSerializer::ReadValueOfType", so hostile input cannot
  // exhaust the stack.
  static constexpr int kMaxNestingDepth = 128;

  StandardCodecSerializer();
  virtual ~StandardCodecSerializer();
  StandardCodecSerializer(const StandardCodecSerializer&) = delete;
  StandardCodecSerializer& operator=(const StandardCodecSerializer&) = delete;

  // The process-wide default serializer, created on first use (thread-safe)
  // and never destroyed before exit.
  static const StandardCodecSerializer& GetInstance();

  // Reads one type byte, then the payload through ReadValueOfType.
  EncodableValue ReadValue(ByteStreamReader* stream) const;

  // Writes the type byte and payload of `value`. A custom value reaching this
  // base implementation is written as null with a diagnostic.
  virtual void WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const;

 protected:
  // Reads the payload of a value whose type byte was already read. Accepts 0
  // to 14; other bytes print "Unknown type in
  // StandardCodecSerializer::ReadValueOfType: <n>" and yield null without
  // consuming anything more.
  virtual EncodableValue ReadValueOfType(uint8_t type, ByteStreamReader* stream) const;

  // Variable-width count: < 254 in one byte; up to 65535 as 254 + 2 bytes;
  // otherwise 255 + the low 32 bits in 4 bytes. A short read leaves 0.
  size_t ReadSize(ByteStreamReader* stream) const;
  void WriteSize(size_t size, ByteStreamWriter* stream) const;

 private:
  friend class internal::StandardCodecSerializerImpl;
};

}  // namespace tessera

#endif  // EMBEDDING_STANDARD_CODEC_SERIALIZER_H_
