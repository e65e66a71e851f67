// ByteBufferStreamReader/Writer: bounds rules and alignment from the buffer start.
#include "embedding/byte_buffer_streams.h"

#include <vector>

#include <gtest/gtest.h>

namespace tessera {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Both ReadByte and ReadBytes report with this exact line, and the tests expect it once per failed
// read.
constexpr char kInvalidRead[] = "Invalid read in StandardCodecByteStreamReader\n";

TEST(ByteBufferStreamReaderTest, ReadsInOrderAndReportsShortReads) {
  const uint8_t data[] = {1, 2, 3, 4};
  ByteBufferStreamReader reader(data, sizeof(data));
  EXPECT_EQ(reader.ReadByte(), 1);
  // Filled with 9, a value not in the data, so that a partial copy would show.
  uint8_t out[4] = {9, 9, 9, 9};
  CaptureStderr();
  reader.ReadBytes(out, 4);  // only 3 left: nothing copied, no move
  EXPECT_EQ(GetCapturedStderr(), kInvalidRead);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(reader.position(), 1u);
  reader.ReadBytes(out, 3);
  EXPECT_EQ(out[2], 4);
  EXPECT_EQ(reader.BytesRemaining(), 0u);
  CaptureStderr();
  EXPECT_EQ(reader.ReadByte(), 0);
  EXPECT_EQ(GetCapturedStderr(), kInvalidRead);
  // The failed ReadByte gives 0 and leaves the position at the end, so a 0 byte alone does not
  // tell a caller that the read failed.
  EXPECT_EQ(reader.position(), 4u);
}

TEST(ByteBufferStreamReaderTest, AlignmentSkipsWithoutBoundsCheck) {
  const uint8_t data[] = {1, 2, 3};
  ByteBufferStreamReader reader(data, sizeof(data));
  reader.ReadAlignment(4);  // already aligned at 0
  EXPECT_EQ(reader.position(), 0u);
  reader.ReadByte();
  // From position 1 the next multiple of 8 is 8, which is past the 3 bytes of data.
  reader.ReadAlignment(8);
  EXPECT_EQ(reader.position(), 8u);
  // Past the end this must be 0; an unsigned 3 - 8 would wrap to a huge count and let later reads
  // through.
  EXPECT_EQ(reader.BytesRemaining(), 0u);
  uint8_t out = 7;
  CaptureStderr();
  reader.ReadBytes(&out, 1);
  EXPECT_EQ(GetCapturedStderr(), kInvalidRead);
  EXPECT_EQ(out, 7);
}

TEST(ByteBufferStreamReaderTest, ReadSpanGivesBytesInPlace) {
  const uint8_t data[] = {1, 2, 3};
  ByteBufferStreamReader reader(data, sizeof(data));
  EXPECT_EQ(reader.ReadSpan(2), data);
  EXPECT_EQ(reader.ReadSpan(2), nullptr);  // silent; caller falls back
  EXPECT_EQ(reader.position(), 2u);
  // A zero-length span is also nullptr, although position 2 is in range, so nullptr does not by
  // itself mean too few bytes.
  EXPECT_EQ(reader.ReadSpan(0), nullptr);
}

TEST(ByteBufferStreamReaderTest, EmptyNullBufferOnlyReports) {
  ByteBufferStreamReader reader(nullptr, 0);
  CaptureStderr();
  EXPECT_EQ(reader.ReadByte(), 0);
  EXPECT_EQ(GetCapturedStderr(), kInvalidRead);
}

TEST(ByteBufferStreamWriterTest, AppendsAndAlignsFromVectorStart) {
  std::vector<uint8_t> buffer = {7, 7, 7};
  ByteBufferStreamWriter writer(&buffer);
  // The three bytes already in the vector count towards the offset, so one zero takes the size
  // from 3 to 4.
  writer.WriteAlignment(4);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{7, 7, 7, 0}));
  writer.WriteAlignment(4);
  EXPECT_EQ(buffer.size(), 4u);
  writer.WriteByte(1);
  const uint8_t run[] = {2, 3};
  writer.WriteBytes(run, 2);
  // Seven bytes are in the buffer by now, so again a single zero is added.
  writer.WriteAlignment(8);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{7, 7, 7, 0, 1, 2, 3, 0}));
}

}  // namespace
}  // namespace tessera
