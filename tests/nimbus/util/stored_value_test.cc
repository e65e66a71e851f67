// Tests for the "#"/"$" stored-value encoding.
#include "nimbus/util/stored_value.h"

#include <gtest/gtest.h>

namespace nimbus {
namespace {

TEST(StoredValueTest, EncodeIsHashAndUnpaddedBase64) {
  // The bytes 0x61 0x62 would be "YWI=" in padded Base64; the trailing "=" is left off, so three
  // characters follow the "#".
  EXPECT_EQ(EncodeStoredValue("ab"), "#YWI");
  EXPECT_EQ(EncodeStoredValue(""), "#");
  std::string out;
  // The explicit length of 3 is needed because the literal starts with a NUL byte, at which the
  // one-argument string constructor would stop.
  ASSERT_TRUE(DecodeStoredValue(EncodeStoredValue(std::string("\0\xff\x10", 3)), &out));
  EXPECT_EQ(out, std::string("\0\xff\x10", 3));
}

TEST(StoredValueTest, Decode) {
  struct Case {
    const char* text;
    bool ok;
    std::string expected;
  };
  const Case cases[] = {
      {"$616263", true, "abc"},
      {"$4A4b", true, "JK"},
      {"$", true, ""},
      {"#YWJj", true, "abc"},
      {"#", true, ""},
      {"", false, ""},
      {"$61626", false, ""},   // even total length
      {"$6g", false, ""},      // not hex
      {"$6 ", false, ""},
      {"#YWJjZ", false, ""},   // bad Base64
      {"YWJj", false, ""},     // other first character
      {"%616263", false, ""},
  };
  for (const auto& c : cases) {
    // The preset "junk" shows that a failed decode empties the output instead of leaving the old
    // content in it.
    std::string out = "junk";
    EXPECT_EQ(DecodeStoredValue(c.text, &out), c.ok) << c.text;
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace nimbus
