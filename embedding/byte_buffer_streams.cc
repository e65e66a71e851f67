// Byte-buffer reader and writer with the short-read diagnostic.
#include "embedding/byte_buffer_streams.h"

#include <cstring>
#include <iostream>

namespace tessera {

void ReportInvalidRead() { std::cerr << "Invalid read in StandardCodecByteStreamReader" << std::endl; }

uint8_t ByteBufferStreamReader::ReadPastEnd() {
  ReportInvalidRead();
  return 0;
}

void ByteBufferStreamReader::ReadBytes(uint8_t* buffer, size_t length) {
  // Written to avoid overflow in position_ + length; an alignment skip past
  // the end makes even an empty read short.
  if (length > BytesRemaining() || position_ > size_) {
    ReportInvalidRead();
    return;
  }
  if (length == 0) return;
  std::memcpy(buffer, bytes_ + position_, length);
  position_ += length;
}

void ByteBufferStreamReader::ReadAlignment(uint8_t alignment) {
  if (alignment == 0) return;
  size_t mod = position_ % alignment;
  if (mod != 0) position_ += alignment - mod;
}

const uint8_t* ByteBufferStreamReader::ReadSpan(size_t length) {
  if (length == 0 || length > BytesRemaining()) return nullptr;
  const uint8_t* span = bytes_ + position_;
  position_ += length;
  return span;
}

void ByteBufferStreamWriter::WriteAlignment(uint8_t alignment) {
  if (alignment == 0) return;
  size_t mod = buffer_->size() % alignment;
  if (mod != 0) buffer_->resize(buffer_->size() + alignment - mod, 0);
}

}  // namespace tessera
