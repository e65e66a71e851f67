// Tests for Utf8ToNative / NativeToUtf8 and their error texts.
#include "nimbus/util/utf.h"

#include <gtest/gtest.h>

namespace nimbus {
namespace {

TEST(UtfTest, RoundTrips) {
  const std::string cases[] = {"", "abc", "caf\xC3\xA9", "\xE2\x82\xAC 1", "\xF0\x9F\x98\x80"};
  for (const std::string& utf8 : cases) {
    std::string error;
    const std::wstring native = Utf8ToNative(utf8, &error);
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(NativeToUtf8(native, &error), utf8);
    EXPECT_TRUE(error.empty());
  }
  EXPECT_EQ(Utf8ToNative("\xF0\x9F\x98\x80", nullptr).size(), 2u);  // a surrogate pair
}

TEST(UtfTest, BadInputIsReplacedNotFatal) {
  // Code page UTF-8 without flags: bad units become U+FFFD, as on Windows.
  const std::wstring lone{wchar_t(0xD800)};
  std::string error;
  EXPECT_EQ(NativeToUtf8(lone, &error), "\xEF\xBF\xBD");
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(Utf8ToNative("\xFF", &error), std::wstring{wchar_t(0xFFFD)});
}

TEST(UtfTest, NullNativeIsEmpty) {
  std::string error;
  EXPECT_EQ(NativeToUtf8(nullptr, 3, &error), "");
  EXPECT_TRUE(error.empty());
}

}  // namespace
}  // namespace nimbus
