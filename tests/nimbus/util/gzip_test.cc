// Tests for the gzip member writer: exact header, zlib can inflate it, buffer errors.
#include "nimbus/util/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace nimbus {
namespace {

// Inflates a gzip member with zlib's own gzip decoder (window bits 15 + 16).
std::string Gunzip(const unsigned char* data, std::size_t size) {
  // Zeroed so that zlib finds null allocator pointers and uses its own allocation functions.
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  // Inflating happens in one call, so the whole result must fit; the longest input here is 100000
  // bytes.
  std::string out(1 << 20, '\0');
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int ret = inflate(&stream, Z_FINISH);
  // For gzip data zlib returns this only once the trailer's checksum and length have matched.
  EXPECT_EQ(ret, Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

TEST(GzipTest, HeaderTrailerAndInflate) {
  const std::string inputs[] = {
      "", "x",
      R"({"heartbeats":[{"agent":"nimbus-cpp/12.7.0","dates":["2024-05-31"]}],"version":"2"})",
      std::string(100000, 'a')};
  for (const std::string& input : inputs) {
    std::vector<unsigned char> out(input.size() + input.size() / 1000 + 40);
    std::size_t length = out.size();
    ASSERT_EQ(GzipCompress(input, out.data(), &length), Z_OK);
    // Ten header bytes and eight trailer bytes are the least a member can have; the indexing below
    // relies on them.
    ASSERT_GE(length, 18u);
    const unsigned char header[] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xFF};
    // The same ten bytes are expected for each input, so nothing that varies, such as a time, may
    // enter the header.
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 10),
              std::vector<unsigned char>(header, header + 10));
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(input.data()),
                            static_cast<uInt>(input.size()));
    const unsigned char* trailer = out.data() + length - 8;
    // Little-endian. The top byte is widened before its shift, since as an int a value of 0x80 or
    // more would reach the sign bit.
    EXPECT_EQ(trailer[0] | trailer[1] << 8 | trailer[2] << 16 | uLong(trailer[3]) << 24, crc);
    EXPECT_EQ(trailer[4] | trailer[5] << 8 | trailer[6] << 16 | uLong(trailer[7]) << 24,
              input.size());
    EXPECT_EQ(Gunzip(out.data(), length), input);
  }
}

TEST(GzipTest, TooSmallBufferIsBufferError) {
  std::string input;
  for (int i = 0; i < 5000; ++i) input += std::to_string(i * 7919);
  // 17 is one byte short of the bare header and trailer; 40 has room for those but not for the
  // data.
  for (std::size_t capacity : {std::size_t{0}, std::size_t{17}, std::size_t{40}, input.size() / 4}) {
    // One spare byte gives a capacity of 0 a real pointer; the length passed still states the
    // capacity under test.
    std::vector<unsigned char> out(capacity + 1);
    std::size_t length = capacity;
    EXPECT_EQ(GzipCompress(input, out.data(), &length), Z_BUF_ERROR) << capacity;
    EXPECT_EQ(length, 0u);
  }
  // The next call starts afresh.
  std::vector<unsigned char> out(input.size() + 100);
  std::size_t length = out.size();
  ASSERT_EQ(GzipCompress(input, out.data(), &length), Z_OK);
  EXPECT_EQ(Gunzip(out.data(), length), input);
}

// A buffer of exactly the compressed size is enough; one byte less is not.
TEST(GzipTest, BufferOfExactlyTheCompressedSizeFits) {
  const std::string inputs[] = {"", "x", std::string(100000, 'a'), std::string(3000, 'q') + "xyz"};
  for (const std::string& input : inputs) {
    std::vector<unsigned char> roomy(input.size() + 100);
    std::size_t size = roomy.size();
    ASSERT_EQ(GzipCompress(input, roomy.data(), &size), Z_OK);
    std::vector<unsigned char> exact(size);
    std::size_t length = exact.size();
    EXPECT_EQ(GzipCompress(input, exact.data(), &length), Z_OK) << input.size();
    EXPECT_EQ(length, size);
    // Spare room must not influence the output, only whether it fits.
    EXPECT_EQ(exact, std::vector<unsigned char>(roomy.begin(), roomy.begin() + size));
    // Cannot wrap around, as even the empty input compresses to at least 18 bytes.
    std::vector<unsigned char> short_by_one(size - 1);
    // The length is both input and output, so it has to be set again before each call.
    length = short_by_one.size();
    EXPECT_EQ(GzipCompress(input, short_by_one.data(), &length), Z_BUF_ERROR) << input.size();
    EXPECT_EQ(length, 0u);
  }
}

}  // namespace
}  // namespace nimbus
