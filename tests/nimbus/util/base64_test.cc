// Tests for Base64 encoding and the decoder's failure rules.
#include "nimbus/util/base64.h"

#include <gtest/gtest.h>

namespace nimbus {
namespace {

// Checks Base64Encode and Base64Decode against tables, then against each other. The encoder is
// told which alphabet to use and whether to pad; the decoder gets no such flags and must accept
// either alphabet, padded or not. Input it refuses must leave the output empty.
struct EncodeCase {
  std::string input;
  bool url_safe;
  bool padding;
  std::string expected;
};

TEST(Base64Test, Encode) {
  // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, the only two values on which
  // the alphabets differ.
  const EncodeCase cases[] = {
      {"", false, true, ""},
      {"abc", false, true, "YWJj"},
      {"abc", true, false, "YWJj"},
      {"ab", false, true, "YWI="},
      {"ab", true, false, "YWI"},
      {"a", false, true, "YQ=="},
      {"a", false, false, "YQ"},
      {"\xfb\xff\xbf", false, true, "+/+/"},
      {"\xfb\xff\xbf", true, true, "-_-_"},
      {std::string("\0\0", 2), false, true, "AAA="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.input, c.url_safe, c.padding), c.expected)
        << c.input << " url_safe=" << c.url_safe << " padding=" << c.padding;
  }
}

struct DecodeCase {
  const char* input;
  bool ok;
  std::string expected;
};

TEST(Base64Test, Decode) {
  // In "YR==" the R is 17, binary 010001: two bits complete the "a" and the four left over are
  // 0001, not zero, so it is refused while "YQ==" passes.
  const DecodeCase cases[] = {
      {"", true, ""},
      {"YWJj", true, "abc"},
      {"YWI", true, "ab"},
      {"YWI=", true, "ab"},
      {"YQ", true, "a"},
      {"YQ==", true, "a"},
      {"YQ=", true, "a"},           // missing last character counts as "="
      {"+/+/", true, "\xfb\xff\xbf"},
      {"-_-_", true, "\xfb\xff\xbf"},
      {"+_-/", true, "\xfb\xff\xbf"},  // alphabets may mix
      {"YWJjZ", false, ""},          // 4n+1
      {"abcde", false, ""},
      {"Y", false, ""},
      {"YW J", false, ""},           // outside both alphabets
      {"YWJ.", false, ""},
      {"=WJj", false, ""},           // "=" in the first position
      {"Y=Jj", false, ""},           // "=" in the second position
      {"YW=j", false, ""},           // "=" third but not fourth
      {"YQ==YWJj", false, ""},       // padding before the last group
      {"YWI=YWJj", false, ""},
      {"YR==", false, ""},           // discarded bits not zero
      {"YWJ=", false, ""},
      {"====", false, ""},
  };
  for (const auto& c : cases) {
    // Starts non-empty to show that the decoder replaces old content, on failure as well.
    std::string out = "junk";
    EXPECT_EQ(Base64Decode(c.input, &out), c.ok) << c.input;
    EXPECT_EQ(out, c.expected) << c.input;
  }
}

TEST(Base64Test, RoundTripsEveryLengthAndByte) {
  std::string data;
  for (int i = 0; i < 256; ++i) {
    // The data is never reset, so pass i tests length i + 1, covering all three remainders modulo
    // 3.
    data.push_back(static_cast<char>(i));
    for (bool url_safe : {false, true}) {
      for (bool padding : {false, true}) {
        std::string out;
        ASSERT_TRUE(Base64Decode(Base64Encode(data, url_safe, padding), &out));
        ASSERT_EQ(out, data);
      }
    }
  }
}

}  // namespace
}  // namespace nimbus
