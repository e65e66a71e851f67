// Byte-stream reader over a borrowed buffer and writer into a borrowed vector.
#ifndef EMBEDDING_BYTE_BUFFER_STREAMS_H_
#define EMBEDDING_BYTE_BUFFER_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "embedding/byte_streams.h"

namespace tessera {

// Reads from `bytes[0, size)`, which must outlive the reader (`bytes` may be
// null only when `size` is 0). Every short read
// prints "Invalid read in StandardCodecByteStreamReader" to standard error and
// leaves the destination untouched (ReadByte returns 0).
class ByteBufferStreamReader final : public ByteStreamReader {
 public:
  ByteBufferStreamReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

  uint8_t ReadByte() override {
    if (position_ >= size_) return ReadPastEnd();
    return bytes_[position_++];
  }
  void ReadBytes(uint8_t* buffer, size_t length) override;
  void ReadAlignment(uint8_t alignment) override;
  size_t BytesRemaining() const override { return position_ < size_ ? size_ - position_ : 0; }
  const uint8_t* ReadSpan(size_t length) override;

  // Current read position from the start of the buffer; may exceed the size
  // after an alignment skip past the end.
  size_t position() const { return position_; }

 private:
  uint8_t ReadPastEnd();

  const uint8_t* bytes_;
  size_t size_;
  size_t position_ = 0;
};

// Appends to `*buffer`, which must outlive the writer; alignment is counted
// from the start of that vector.
class ByteBufferStreamWriter final : public ByteStreamWriter {
 public:
  explicit ByteBufferStreamWriter(std::vector<uint8_t>* buffer) : buffer_(buffer) {}

  void WriteByte(uint8_t byte) override { buffer_->push_back(byte); }
  void WriteBytes(const uint8_t* bytes, size_t length) override {
    if (length == 0) return;
    // Cheaper than vector::insert for the short runs most values are.
    size_t old_size = buffer_->size();
    buffer_->resize(old_size + length);
    std::memcpy(buffer_->data() + old_size, bytes, length);
  }
  void WriteAlignment(uint8_t alignment) override;

  // The vector written to.
  std::vector<uint8_t>* buffer() const { return buffer_; }

 private:
  std::vector<uint8_t>* buffer_;
};

// Prints the short-read diagnostic (one line on standard error).
void ReportInvalidRead();

}  // namespace tessera

#endif  // EMBEDDING_BYTE_BUFFER_STREAMS_H_
