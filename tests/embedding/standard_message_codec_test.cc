// StandardCodecSerializer and StandardMessageCodec: wire format, bad input, custom types.
#include "embedding/standard_message_codec.h"

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "embedding/byte_buffer_streams.h"
#include "embedding/standard_codec_serializer.h"
#include "tests/embedding/codec_test_util.h"

namespace tessera {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using testing_util::Hex;
using testing_util::ToHex;

// Compared with the whole captured text, so a decode that printed it twice would fail the tests as
// surely as one that printed nothing.
constexpr char kInvalidRead[] = "Invalid read in StandardCodecByteStreamReader\n";

// Returns a copy of the buffer. The codec's result is dereferenced without a check, so these tests
// count on it being non-null.
std::vector<uint8_t> Encode(const EncodableValue& value) {
  return *StandardMessageCodec::GetInstance().EncodeMessage(value);
}

// Also returns a copy, which need not keep the capacity of the decoded containers. A test that
// looks at capacity has to call the codec directly.
EncodableValue Decode(const std::vector<uint8_t>& bytes) {
  return *StandardMessageCodec::GetInstance().DecodeMessage(bytes);
}

// One value and the exact bytes it stands for; the bytes are checked as encoder output and also
// used as decoder input.
struct WireCase {
  const char* name;
  EncodableValue value;
  const char* hex;
};

TEST(StandardMessageCodecTest, WireFormatBothWays) {
  // Numbers are little-endian. Doubles and typed lists are padded to their element size, counted
  // from the start of the message: a lone double has its type byte at offset 0, zeros at 1 to 7
  // and its data at 8. In the last case the type byte sits at offset 3, so only four padding bytes
  // are needed. A plain int64 gets no padding.
  const WireCase cases[] = {
      {"null", EncodableValue(), "00"},
      {"true", EncodableValue(true), "01"},
      {"false", EncodableValue(false), "02"},
      {"int32", EncodableValue(1), "03 01 00 00 00"},
      {"int32 negative", EncodableValue(-2), "03 FE FF FF FF"},
      {"int64", EncodableValue(int64_t{1}), "04 01 00 00 00 00 00 00 00"},
      {"double", EncodableValue(1.0), "06 00 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F"},
      {"string", EncodableValue("abc"), "07 03 61 62 63"},
      {"empty string", EncodableValue(""), "07 00"},
      {"bytes", EncodableValue(std::vector<uint8_t>{1, 2}), "08 02 01 02"},
      {"int32 list", EncodableValue(std::vector<int32_t>{1}), "09 01 00 00 01 00 00 00"},
      {"int64 list", EncodableValue(std::vector<int64_t>{1}),
       "0A 01 00 00 00 00 00 00 01 00 00 00 00 00 00 00"},
      {"double list", EncodableValue(std::vector<double>{1.0}),
       "0B 01 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F"},
      {"float list", EncodableValue(std::vector<float>{1.0f}), "0E 01 00 00 00 00 80 3F"},
      {"empty int32 list padded", EncodableValue(std::vector<int32_t>{}), "09 00 00 00"},
      {"empty int64 list padded", EncodableValue(std::vector<int64_t>{}), "0A 00 00 00 00 00 00 00"},
      {"list", EncodableValue(EncodableList{EncodableValue(), EncodableValue("abc")}),
       "0C 02 00 07 03 61 62 63"},
      {"map", EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(true)}}),
       "0D 01 07 01 61 01"},
      {"double after padding in a list", EncodableValue(EncodableList{EncodableValue(true), EncodableValue(2.5)}),
       "0C 02 01 06 00 00 00 00 00 00 00 00 00 00 04 40"},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text goes through Hex and back through ToHex so that both sides are printed in
    // the same form, and a mismatch reads as bytes.
    EXPECT_EQ(ToHex(Encode(c.value)), ToHex(Hex(c.hex)));
    EXPECT_EQ(Decode(Hex(c.hex)), c.value);
  }
}

TEST(StandardMessageCodecTest, CountEncodingBoundaries) {
  // The prefix is the string type byte followed by the length. Lengths up to 253 take one byte. FE
  // announces two more bytes and FF four more, so 254 already needs the longer form: its own byte
  // value is the marker. 300 is 0x012C, written FE 2C 01.
  struct Case {
    size_t length;
    const char* prefix;
  } cases[] = {
      {253, "07 FD"}, {254, "07 FE FE 00"}, {300, "07 FE 2C 01"}, {65535, "07 FE FF FF"}, {65536, "07 FF 00 00 01 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EncodableValue value(std::string(c.length, 'x'));
    std::vector<uint8_t> encoded = Encode(value);
    std::vector<uint8_t> prefix = Hex(c.prefix);
    // Has to stop the test on failure: the three-iterator std::equal below trusts that the encoded
    // bytes are at least as long as the prefix.
    ASSERT_EQ(encoded.size(), prefix.size() + c.length);
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), encoded.begin()));
    EXPECT_EQ(Decode(encoded), value);
  }
}

// An int64 holding 1 would fit in 32 bits but keeps type 4. Narrowing it would make the value
// decode as a different kind and break the round trip.
TEST(StandardMessageCodecTest, TypeByteFollowsKindNotMagnitude) {
  EXPECT_EQ(Encode(EncodableValue(int64_t{1}))[0], 4);
  EXPECT_EQ(Encode(EncodableValue(int32_t{0x7fffffff}))[0], 3);
}

// The bytes come out as null, true, 2, "a", "b": the kinds are ordered first, then the values
// within a kind. Equal maps therefore give equal bytes, and the hex can be compared exactly.
TEST(StandardMessageCodecTest, MapIsWrittenInKeyOrderWhateverTheInsertionOrder) {
  EncodableMap map;
  map[EncodableValue("b")] = EncodableValue();
  map[EncodableValue(2)] = EncodableValue();
  map[EncodableValue("a")] = EncodableValue();
  map[EncodableValue(true)] = EncodableValue();
  map[EncodableValue()] = EncodableValue();
  EXPECT_EQ(ToHex(Encode(EncodableValue(map))),
            "0D 05 00 00 01 00 03 02 00 00 00 00 07 01 61 00 07 01 62 00");
}

TEST(StandardMessageCodecTest, EmptyTypedListsReadBackWhenFollowedByMore) {
  // Each empty list ends off its alignment; the value after it must survive.
  const EncodableValue values[] = {
      EncodableValue(std::vector<int32_t>{}), EncodableValue(std::vector<int64_t>{}),
      EncodableValue(std::vector<double>{}), EncodableValue(std::vector<float>{})};
  for (const EncodableValue& empty : values) {
    SCOPED_TRACE(empty.index());
    // The trailing double list must be aligned again, so a reader that lost its place after the
    // empty list would fail either at the 7 or at that list.
    EncodableValue list(EncodableList{empty, EncodableValue(7), EncodableValue(std::vector<double>{0.5})});
    EXPECT_EQ(Decode(Encode(list)), list);
  }
  // The empty list puts its type byte at offset 2 and its zero count at 3. Padding fills 4 to 7,
  // and the next value starts at offset 8.
  EXPECT_EQ(ToHex(Encode(EncodableValue(EncodableList{EncodableValue(std::vector<int64_t>{}), EncodableValue(7)}))),
            "0C 02 0A 00 00 00 00 00 03 07 00 00 00");
}

TEST(StandardMessageCodecTest, ReadOnlyTypesAndRepeatedKeys) {
  // Type 5 carries a length and characters just as a string does and decodes to a plain string.
  // Encoding the result again would therefore give type 7.
  EXPECT_EQ(Decode(Hex("05 02 31 32")), EncodableValue("12"));
  // The first of two equal keys wins.
  EXPECT_EQ(Decode(Hex("0D 02 07 01 61 03 01 00 00 00 07 01 61 03 02 00 00 00")),
            EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(1)}}));
  // Entries arriving out of order are still sorted.
  EXPECT_EQ(Decode(Hex("0D 02 07 01 62 00 07 01 61 01")),
            EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(true)},
                                        {EncodableValue("b"), EncodableValue()}}));
  // Trailing bytes after the value are ignored.
  EXPECT_EQ(Decode(Hex("01 02 03")), EncodableValue(true));
}

// A null pointer gives a null value silently, whatever length comes with it. A valid pointer with
// length 0 also gives null, but only after trying to read the type byte, so that case prints. The
// local byte exists just to supply a non-null address.
TEST(StandardMessageCodecTest, NullPointerAndEmptyMessage) {
  CaptureStderr();
  EXPECT_EQ(*StandardMessageCodec::GetInstance().DecodeMessage(nullptr, 5), EncodableValue());
  EXPECT_EQ(GetCapturedStderr(), "");
  const uint8_t byte = 0;
  CaptureStderr();
  EXPECT_EQ(*StandardMessageCodec::GetInstance().DecodeMessage(&byte, 0), EncodableValue());
  EXPECT_EQ(GetCapturedStderr(), kInvalidRead);
}

// Malformed input: the decoded value and exactly what is printed.
struct BadInputCase {
  const char* name;
  const char* hex;
  EncodableValue expected;
  std::string stderr_text;
};

// Decoding doesn't fail as a whole. A value that can't be read becomes an empty or zero value of
// its kind, what was read before it is kept, and the problem is printed once for each message
// here.
TEST(StandardMessageCodecTest, MalformedInputIsReportedAndBounded) {
  // The type is printed in decimal, so byte 0F shows up as 15.
  const std::string unknown15 = "Unknown type in StandardCodecSerializer::ReadValueOfType: 15\n";
  // Strings and typed lists are all or nothing: five claimed characters with two present give an
  // empty string. Lists and maps keep the entries they could read, even under a count of FF FF FF
  // FF. A missing list element is left out, but a map key whose value is missing stays with a null
  // value. An unknown type uses up only its own byte, so in 0C 02 0F 01 the second element still
  // reads as true. Padding that runs past the end is reported even for an empty list.
  const BadInputCase cases[] = {
      {"unknown type", "0F", EncodableValue(), unknown15},
      {"unknown type consumes nothing more", "0C 02 0F 01", EncodableValue(EncodableList{EncodableValue(), EncodableValue(true)}),
       unknown15},
      {"short int32", "03 01 00", EncodableValue(0), kInvalidRead},
      {"short double past alignment", "06 00", EncodableValue(0.0), kInvalidRead},
      {"short count", "07 FE 01", EncodableValue(""), kInvalidRead},
      {"short string", "07 05 61 62", EncodableValue(""), kInvalidRead},
      {"huge string", "07 FF FF FF FF FF 61", EncodableValue(""), kInvalidRead},
      {"huge byte list", "08 FF FF FF FF 7F", EncodableValue(std::vector<uint8_t>{}), kInvalidRead},
      {"huge double list", "0B FF FF FF FF FF", EncodableValue(std::vector<double>{}), kInvalidRead},
      {"huge list keeps what is there", "0C FF FF FF FF FF 01 02",
       EncodableValue(EncodableList{EncodableValue(true), EncodableValue(false)}), kInvalidRead},
      {"list short of elements", "0C 03 00", EncodableValue(EncodableList{EncodableValue()}), kInvalidRead},
      {"huge map", "0D FF FF FF FF FF 00 01",
       EncodableValue(EncodableMap{{EncodableValue(), EncodableValue(true)}}), kInvalidRead},
      {"map value missing", "0D 01 07 01 61", EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue()}}),
       kInvalidRead},
      {"empty typed list aligned past the end", "09 00", EncodableValue(std::vector<int32_t>{}), kInvalidRead},
      {"empty typed list aligned to the end", "0A 00 00 00 00 00 00 00", EncodableValue(std::vector<int64_t>{}), ""},
  };
  for (const BadInputCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Capture covers the decode alone and is ended before the value is compared, so the text holds
    // nothing but the codec's own output.
    CaptureStderr();
    EncodableValue decoded = Decode(Hex(c.hex));
    EXPECT_EQ(GetCapturedStderr(), c.stderr_text);
    EXPECT_EQ(decoded, c.expected);
  }
}

// Counts lists by following first elements only, which is enough for messages that nest in a
// single chain. An empty list counts as a level and ends the walk. It loops instead of recursing,
// so its own stack use doesn't grow with the depth.
size_t ListDepth(const EncodableValue& value) {
  size_t depth = 0;
  const EncodableValue* current = &value;
  while (const EncodableList* list = current->GetIf<EncodableList>()) {
    ++depth;
    if (list->empty()) break;
    current = &list->front();
  }
  return depth;
}

TEST(StandardMessageCodecTest, DeepNestingStopsAtTheLimit) {
  std::vector<uint8_t> bytes;
  // Each 0C 01 pair opens a list with one element, so the next pair is always nested one level
  // deeper, up to the null that ends the chain.
  for (int i = 0; i < 100000; ++i) {
    bytes.push_back(0x0C);
    bytes.push_back(0x01);
  }
  bytes.push_back(0x00);
  CaptureStderr();
  EncodableValue decoded = Decode(bytes);
  EXPECT_EQ(GetCapturedStderr(), "Nesting too deep in StandardCodecSerializer::ReadValueOfType\n");
  // The lists up to the limit are kept, and what lies below them is dropped instead of the whole
  // message being refused.
  EXPECT_EQ(ListDepth(decoded), static_cast<size_t>(StandardCodecSerializer::kMaxNestingDepth));

  // Exactly at the limit still decodes fully.
  std::vector<uint8_t> at_limit;
  // Built from maps this time, so that map values are seen to count toward the same limit. Each 0D
  // 01 00 is a map with one entry whose key is null and whose value is the next map.
  for (int i = 0; i < StandardCodecSerializer::kMaxNestingDepth; ++i) {
    at_limit.push_back(0x0D);
    at_limit.push_back(0x01);
    at_limit.push_back(0x00);
  }
  at_limit.push_back(0x01);
  CaptureStderr();
  // The result isn't needed: the empty output below is what shows that the limit was not hit.
  Decode(at_limit);
  EXPECT_EQ(GetCapturedStderr(), "");
}

// Every level claims far more elements than the message holds; what the
// decoded lists keep reserved must stay a small multiple of the input (its
// budget plus the growth of the elements really read), not one input per level.
TEST(StandardMessageCodecTest, NestedHugeCountsReserveWithinTheInputTogether) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < StandardCodecSerializer::kMaxNestingDepth; ++i) {
    // Six bytes for each level: a list type byte, then a count of 0xFFFFFFFF in the four-byte
    // form.
    for (uint8_t b : {0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) bytes.push_back(b);
  }
  // The added zero bytes are null values. They are read by the innermost list, which makes it grow
  // through real elements and not just through what it reserved.
  bytes.resize(bytes.size() + 4096, 0x00);
  CaptureStderr();
  // Held as decoded: a copy would shed the reservations.
  std::unique_ptr<EncodableValue> decoded = StandardMessageCodec::GetInstance().DecodeMessage(bytes);
  // Ends the capture and drops the text; the input does run out before the claimed counts are met,
  // but this test is about memory only.
  GetCapturedStderr();
  size_t reserved = 0;
  size_t levels = 0;
  // Adds up the capacity along the chain of first elements. The pointer walks inside the decoded
  // value, so that value must stay alive and unmodified until the loop ends.
  for (const EncodableValue* current = decoded.get(); const EncodableList* list = current->GetIf<EncodableList>();) {
    reserved += list->capacity();
    ++levels;
    if (list->empty()) break;
    current = &list->front();
  }
  EXPECT_EQ(levels, static_cast<size_t>(StandardCodecSerializer::kMaxNestingDepth));
  // Capacity counts elements and the size counts bytes. They can be compared because an element
  // takes at least one byte on the wire, so the input length bounds how many there can be.
  EXPECT_LE(reserved, 3 * bytes.size());
}

// Streams that forward to the buffer streams, so the serializer cannot treat
// them as the buffer streams themselves.
class ForwardingWriter : public ByteStreamWriter {
 public:
  explicit ForwardingWriter(std::vector<uint8_t>* buffer) : inner_(buffer) {}
  void WriteByte(uint8_t byte) override { inner_.WriteByte(byte); }
  void WriteBytes(const uint8_t* bytes, size_t length) override { inner_.WriteBytes(bytes, length); }
  // The padding depends on how many bytes the inner writer has already put in the buffer, so this
  // has to go to the same object as the writes.
  void WriteAlignment(uint8_t alignment) override { inner_.WriteAlignment(alignment); }

 private:
  ByteBufferStreamWriter inner_;
};

class ForwardingReader : public ByteStreamReader {
 public:
  ForwardingReader(const uint8_t* bytes, size_t size) : inner_(bytes, size) {}
  uint8_t ReadByte() override { return inner_.ReadByte(); }
  void ReadBytes(uint8_t* buffer, size_t length) override { inner_.ReadBytes(buffer, length); }
  void ReadAlignment(uint8_t alignment) override { inner_.ReadAlignment(alignment); }
  size_t BytesRemaining() const override { return inner_.BytesRemaining(); }

 private:
  ByteBufferStreamReader inner_;
};

// The value mixes strings, byte blocks, 4-byte and 8-byte alignment, an empty typed list and
// nesting, so that each kind of stream call passes through the forwarding classes. The expected
// bytes come from the codec, which makes this a comparison of two paths and not a second copy of
// the format.
TEST(StandardCodecSerializerTest, OtherStreamsGiveTheSameBytes) {
  EncodableValue value(EncodableList{
      EncodableValue("abc"), EncodableValue(2.5), EncodableValue(std::vector<uint8_t>{1, 2, 3}),
      EncodableValue(std::vector<int32_t>{}), EncodableValue(std::vector<float>{1.5f}),
      EncodableValue(EncodableMap{{EncodableValue(int64_t{7}), EncodableValue(std::vector<double>{0.25})}})});
  const StandardCodecSerializer& serializer = StandardCodecSerializer::GetInstance();
  std::vector<uint8_t> expected = Encode(value);
  std::vector<uint8_t> written;
  ForwardingWriter writer(&written);
  serializer.WriteValue(value, &writer);
  EXPECT_EQ(ToHex(written), ToHex(expected));

  ForwardingReader reader(written.data(), written.size());
  EXPECT_EQ(serializer.ReadValue(&reader), value);
  // Bad input through the generic path is bounded the same way.
  std::vector<uint8_t> huge = Hex("07 FF FF FF FF FF 61");
  ForwardingReader bad(huge.data(), huge.size());
  CaptureStderr();
  EXPECT_EQ(serializer.ReadValue(&bad), EncodableValue(""));
  EXPECT_EQ(GetCapturedStderr(), kInvalidRead);
}

// With three bytes already present the type byte lands at offset 3, and four padding bytes bring
// the double to offset 8. Counting from the start of the value would have needed seven.
TEST(StandardCodecSerializerTest, AppendsAfterExistingBytesAlignedFromTheirStart) {
  std::vector<uint8_t> buffer = {0xAA, 0xBB, 0xCC};
  ByteBufferStreamWriter writer(&buffer);
  StandardCodecSerializer::GetInstance().WriteValue(EncodableValue(1.0), &writer);
  EXPECT_EQ(ToHex(buffer), "AA BB CC 06 00 00 00 00 00 00 00 00 00 00 F0 3F");

  ByteBufferStreamReader reader(buffer.data(), buffer.size());
  // The three bytes are read through the reader rather than skipped by moving the pointer.
  // Otherwise alignment would be counted from a different start than the writer used, and the
  // double would be read from the wrong place.
  reader.ReadByte();
  reader.ReadByte();
  reader.ReadByte();
  EXPECT_EQ(StandardCodecSerializer::GetInstance().ReadValue(&reader), EncodableValue(1.0));
}

// 300000 bytes need the four-byte length, while the 2000 map entries and the 5000 integers need
// the two-byte one. The integer list also has to align itself wherever the map happens to end.
TEST(StandardCodecSerializerTest, LargeValuesRoundTrip) {
  std::vector<uint8_t> bytes(300000);
  // The cast wraps at 256, so the pattern repeats, and data shifted by a few bytes would no longer
  // compare equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  EncodableMap map;
  for (int i = 0; i < 2000; ++i) map[EncodableValue("key" + std::to_string(i))] = EncodableValue(int64_t{i});
  EncodableValue value(EncodableList{EncodableValue(bytes), EncodableValue(map), EncodableValue(std::vector<int64_t>(5000, 9))});
  EXPECT_EQ(Decode(Encode(value)), value);
}

// A custom type carried as type byte 128 followed by [x, y].
struct Point {
  int32_t x = 0;
  int32_t y = 0;
};

class PointSerializer : public StandardCodecSerializer {
 public:
  // Takes over only for a Point and leaves the rest to the base, including custom values of other
  // types. The base comes back to this override for the elements of lists and maps, which is how
  // nested points get written.
  void WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const override {
    if (const CustomEncodableValue* custom = value.GetIf<CustomEncodableValue>()) {
      if (const Point* point = custom->GetIf<Point>()) {
        stream->WriteByte(128);
        // This call passes a list of two int32 values, so it falls through to the base and can't
        // loop back into the Point branch.
        WriteValue(EncodableValue(EncodableList{EncodableValue(point->x), EncodableValue(point->y)}), stream);
        return;
      }
    }
    StandardCodecSerializer::WriteValue(value, stream);
  }

 protected:
  // The type byte has already been consumed when this runs. It must read exactly the payload that
  // WriteValue produced, or the values that follow would be read from the wrong offset.
  EncodableValue ReadValueOfType(uint8_t type, ByteStreamReader* stream) const override {
    if (type != 128) return StandardCodecSerializer::ReadValueOfType(type, stream);
    EncodableValue fields = ReadValue(stream);
    // Refers into fields, which therefore has to live until the Point is built. The at() calls
    // below throw if the list holds fewer than two elements.
    const EncodableList& list = fields.Get<EncodableList>();
    return EncodableValue(CustomEncodableValue(Point{list.at(0).Get<int32_t>(), list.at(1).Get<int32_t>()}));
  }
};

TEST(StandardMessageCodecTest, NestedCustomValuesGoThroughTheSubclass) {
  // Static because the codec made for a serializer is handed out again on later calls with the
  // same address; a local serializer would be gone while its codec could still be found.
  static const PointSerializer serializer;
  const StandardMessageCodec& codec = StandardMessageCodec::GetInstance(&serializer);
  EncodableValue point(CustomEncodableValue(Point{1, 2}));
  // One point sits inside a list and the other is a map value, so both container paths of the base
  // have to call back into the subclass.
  EncodableValue message(EncodableList{
      EncodableValue(EncodableList{point}),
      EncodableValue(EncodableMap{{EncodableValue("p"), point}})});
  std::vector<uint8_t> encoded = *codec.EncodeMessage(message);
  // Each point is 80, which is 128, followed by the list 0C 02 with two int32 values. The same
  // bytes appear once after the inner list header 0C 01 and once after the map key "p".
  EXPECT_EQ(ToHex(encoded),
            "0C 02 0C 01 80 0C 02 03 01 00 00 00 03 02 00 00 00 "
            "0D 01 07 01 70 80 0C 02 03 01 00 00 00 03 02 00 00 00");
  EncodableValue decoded = *codec.DecodeMessage(encoded);
  const EncodableList& outer = decoded.Get<EncodableList>();
  EXPECT_EQ(outer[0].Get<EncodableList>()[0].Get<CustomEncodableValue>().Get<Point>().y, 2);
  const EncodableMap& map = outer[1].Get<EncodableMap>();
  EXPECT_EQ(map.at(EncodableValue("p")).Get<CustomEncodableValue>().Get<Point>().x, 1);
}

// A custom type whose payload is any value, read back through ReadValue the
// way the bridges read theirs.
struct Box {
  EncodableValue content;
};

// Overrides reading only, since its test builds the bytes by hand.
class BoxSerializer : public StandardCodecSerializer {
 protected:
  EncodableValue ReadValueOfType(uint8_t type, ByteStreamReader* stream) const override {
    if (type != 128) return StandardCodecSerializer::ReadValueOfType(type, stream);
    // Reading the content may meet another type byte 128 and come back here. For example, 80 80 00
    // is a box holding a box holding null.
    return EncodableValue(CustomEncodableValue(Box{ReadValue(stream)}));
  }
};

// Each custom type byte nests one level, so a long run of them must stop at
// the nesting limit instead of recursing once per byte off the stack.
TEST(StandardMessageCodecTest, RunOfCustomTypeBytesStopsAtTheNestingLimit) {
  static const BoxSerializer serializer;
  // About a million type bytes and no other content. If the depth weren't limited, each byte would
  // add more stack frames.
  std::vector<uint8_t> bytes(1 << 20, 128);
  CaptureStderr();
  EncodableValue decoded = *StandardMessageCodec::GetInstance(&serializer).DecodeMessage(bytes);
  EXPECT_EQ(GetCapturedStderr(), "Nesting too deep in StandardCodecSerializer::ReadValueOfType\n");
  size_t boxes = 0;
  const EncodableValue* current = &decoded;
  // Unwraps one box at a time in a loop. The pointer refers into the decoded value, so nothing is
  // copied on the way down.
  while (const CustomEncodableValue* custom = current->GetIf<CustomEncodableValue>()) {
    ++boxes;
    current = &custom->Get<Box>().content;
  }
  // The read refused at the limit yields null, and this ends up as the content of the innermost
  // box.
  EXPECT_EQ(*current, EncodableValue());
  // The test accepts either the limit or one box more, so it doesn't fix whether the box wrapped
  // around the refused value is counted.
  EXPECT_GE(boxes, static_cast<size_t>(StandardCodecSerializer::kMaxNestingDepth));
  EXPECT_LE(boxes, static_cast<size_t>(StandardCodecSerializer::kMaxNestingDepth) + 1);
}

TEST(StandardMessageCodecTest, BaseSerializerWritesCustomAsNullWithMessage) {
  // The true after the custom value matters: the custom value is replaced by a null byte and not
  // skipped, so the count of 2 still matches and the next element stays readable.
  EncodableValue message(EncodableList{EncodableValue(CustomEncodableValue(Point{})), EncodableValue(true)});
  CaptureStderr();
  std::vector<uint8_t> encoded = Encode(message);
  EXPECT_EQ(GetCapturedStderr(),
            "Unhandled custom type in StandardCodecSerializer::WriteValue. Custom types require codec extensions.\n");
  EXPECT_EQ(ToHex(encoded), "0C 02 00 01");
  // The base does not know 128 either.
  CaptureStderr();
  EXPECT_EQ(Decode(Hex("80")), EncodableValue());
  EXPECT_EQ(GetCapturedStderr(), "Unknown type in StandardCodecSerializer::ReadValueOfType: 128\n");
}

// Instances are told apart by the serializer's address, and null means the default serializer.
// Callers may therefore keep the reference and compare codecs by address.
TEST(StandardMessageCodecTest, OneCodecPerSerializer) {
  static const PointSerializer serializer;
  const StandardMessageCodec& by_default = StandardMessageCodec::GetInstance();
  EXPECT_EQ(&by_default, &StandardMessageCodec::GetInstance(nullptr));
  EXPECT_EQ(&by_default, &StandardMessageCodec::GetInstance(&StandardCodecSerializer::GetInstance()));
  EXPECT_EQ(&StandardMessageCodec::GetInstance(&serializer), &StandardMessageCodec::GetInstance(&serializer));
  EXPECT_NE(&StandardMessageCodec::GetInstance(&serializer), &by_default);
  EXPECT_EQ(&StandardCodecSerializer::GetInstance(), &StandardCodecSerializer::GetInstance());
}

}  // namespace
}  // namespace tessera

namespace tessera {
namespace {

// Replies may be encoded on worker threads, so codec lookups and use must be
// safe from several threads at once (checked under ThreadSanitizer).
TEST(StandardMessageCodecTest, CodecsAreUsableFromSeveralThreads) {
  // The four serializers behave alike but have different addresses, so each needs its own codec.
  // Static storage keeps them valid for as long as those codecs can be found.
  static const StandardCodecSerializer serializers[4];
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock. The elements are read only after the joins.
  std::vector<const StandardMessageCodec*> seen(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &seen] {
      // Threads t and t + 4 use the same serializer, for example 1 and 5, so two threads may ask
      // for a codec that doesn't exist yet at the same moment.
      const StandardMessageCodec& codec = StandardMessageCodec::GetInstance(&serializers[t % 4]);
      seen[t] = &codec;
      EncodableValue value(EncodableList{EncodableValue(t), EncodableValue(EncodableList{EncodableValue("x")})});
      for (int i = 0; i < 200; ++i) {
        if (!(*codec.DecodeMessage(*codec.EncodeMessage(value)) == value)) ADD_FAILURE();
      }
    });
  }
  // All threads must be joined before seen is read and before it goes out of scope, since they
  // hold a reference to it.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(seen[t], seen[t + 4]);
  EXPECT_NE(seen[0], seen[1]);
}

}  // namespace
}  // namespace tessera
