// Gzip member writer over zlib's raw deflate and CRC-32.
#include "nimbus/util/gzip.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace nimbus {
namespace {

// Compresses a whole input in one call into a caller's fixed buffer, laid out as header, raw
// deflate data and trailer. Room for the trailer is set aside before compressing, so once the
// deflate data fits, the checksum and length do too. Deflater ties the zlib stream to the scope,
// so the early returns need no cleanup of their own.
constexpr unsigned char kHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xFF};
constexpr std::size_t kTrailerSize = 8;

// Owns one deflate stream; deflateEnd on every path.
class Deflater {
 public:
  Deflater() = default;
  // A copy would share zlib's internal state, and both destructors would end it.
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (initialised_) deflateEnd(&stream_);
  }
  int Init() {
    // Negative window bits select raw deflate without zlib's own header and checksum, since the
    // gzip framing is written by hand here.
    const int ret = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                                 Z_DEFAULT_STRATEGY);
    initialised_ = ret == Z_OK;
    return ret;
  }
  z_stream& stream() { return stream_; }

 private:
  // Zeroed because zlib reads the allocator fields during initialisation; null ones select its
  // default allocator.
  z_stream stream_{};
  bool initialised_ = false;
};

void PutLittleEndian32(std::uint32_t value, unsigned char* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

int GzipCompress(std::string_view input, unsigned char* output, std::size_t* output_length) {
  // Saved before the length is zeroed, so each error return below reports 0 bytes.
  const std::size_t capacity = *output_length;
  *output_length = 0;
  if (input.size() > std::numeric_limits<uInt>::max()) return Z_STREAM_ERROR;
  if (capacity < sizeof(kHeader) + kTrailerSize) return Z_BUF_ERROR;
  std::memcpy(output, kHeader, sizeof(kHeader));

  Deflater deflater;
  int ret = deflater.Init();
  if (ret != Z_OK) return ret;
  z_stream& stream = deflater.stream();
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  // Cannot wrap, given the minimum of 18 checked above: a 100-byte buffer leaves 82 for the
  // deflate data.
  const std::size_t room = capacity - sizeof(kHeader) - kTrailerSize;
  stream.next_out = output + sizeof(kHeader);
  stream.avail_out =
      static_cast<uInt>(room > std::numeric_limits<uInt>::max() ? std::numeric_limits<uInt>::max()
                                                                : room);
  ret = deflate(&stream, Z_FINISH);
  if (ret == Z_OK && stream.avail_out == 0) {
    // zlib stops as soon as the output is full, even when nothing is left to
    // write; one more call with spare room tells a stream that fit exactly.
    unsigned char spare[16];
    stream.next_out = spare;
    stream.avail_out = sizeof(spare);
    ret = deflate(&stream, Z_FINISH);
    // Anything written to the spare bytes means the stream did not fit; if they are untouched, the
    // output is complete and total_out is still right.
    if (ret == Z_STREAM_END && stream.avail_out != sizeof(spare)) return Z_BUF_ERROR;
  }
  if (ret != Z_STREAM_END) return ret == Z_OK || ret == Z_BUF_ERROR ? Z_BUF_ERROR : ret;

  const std::size_t written = sizeof(kHeader) + stream.total_out;
  // Both trailer fields describe the uncompressed input, not the deflate data.
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(input.data()),
                          static_cast<uInt>(input.size()));
  PutLittleEndian32(static_cast<std::uint32_t>(crc), output + written);
  PutLittleEndian32(static_cast<std::uint32_t>(input.size()), output + written + 4);
  *output_length = written + kTrailerSize;
  return Z_OK;
}

}  // namespace nimbus
