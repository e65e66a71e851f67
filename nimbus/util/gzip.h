// One gzip member (RFC 1952) around a raw deflate stream.
#pragma once

#include <cstddef>
#include <string_view>

namespace nimbus {

// Compresses input into output as one gzip member: the 10-byte header 1F 8B 08 00 00 00 00
// 00 02 FF, raw deflate at the default level, then CRC-32 and length (little-endian).
// *output_length holds the buffer size on entry and the bytes written on success.
// Returns Z_OK (0), or Z_BUF_ERROR when the buffer is too small (*output_length is then 0),
// or another zlib error. Inputs of 4 GiB or more give Z_STREAM_ERROR. Any thread.
int GzipCompress(std::string_view input, unsigned char* output, std::size_t* output_length);

}  // namespace nimbus
