// Abstract byte-stream reader and writer used by the standard codec.
#ifndef EMBEDDING_BYTE_STREAMS_H_
#define EMBEDDING_BYTE_STREAMS_H_

#include <cstddef>
#include <cstdint>

namespace tessera {

// Sequential reader over an encoded message. Not thread-safe.
class ByteStreamReader {
 public:
  virtual ~ByteStreamReader() = default;

  // Returns the next byte and advances by one; on a short read reports it and
  // returns 0 without moving.
  virtual uint8_t ReadByte() = 0;

  // Copies `length` bytes to `buffer` and advances; on a short read reports it,
  // copies nothing and does not move.
  virtual void ReadBytes(uint8_t* buffer, size_t length) = 0;

  // Skips forward to the next multiple of `alignment` (1 to 255), counted from
  // the start of the message. No bounds check: a later read reports.
  virtual void ReadAlignment(uint8_t alignment) = 0;

  // Bytes left before the end (0 once the position is at or past the end).
  // The serializer uses it to keep every reservation within what the input
  // can fill.
  virtual size_t BytesRemaining() const = 0;

  // Bulk access for contiguous readers: returns the next `length` bytes in
  // place and advances past them, or returns null without moving or
  // reporting when they are not all there or the reader has no contiguous
  // buffer (this default). Callers then fall back to ReadBytes.
  virtual const uint8_t* ReadSpan(size_t length) { return nullptr; }
};

// Append-only writer of an encoded message. Not thread-safe.
class ByteStreamWriter {
 public:
  virtual ~ByteStreamWriter() = default;

  // Appends one byte.
  virtual void WriteByte(uint8_t byte) = 0;

  // Appends `length` bytes from `bytes`.
  virtual void WriteBytes(const uint8_t* bytes, size_t length) = 0;

  // Appends zero bytes until the written length is a multiple of `alignment`
  // (1 to 255), counted from the start of the message.
  virtual void WriteAlignment(uint8_t alignment) = 0;
};

}  // namespace tessera

#endif  // EMBEDDING_BYTE_STREAMS_H_
