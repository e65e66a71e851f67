// Tests for the debugger output stand-in and its test record.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "win32_testing.h"

namespace {

// Checks that text passed to the narrow and wide debug output calls lands in one shared record, as
// UTF-8 and oldest first, and that the record is bounded. Both tests clear the record before they
// start, because entries from earlier calls would otherwise be compared too.
TEST(DebugOutputTest, RecordsNarrowAndWideTextInOrder) {
  win32_stub::ClearDebugOutput();
  OutputDebugStringA("first");
  OutputDebugStringA(nullptr);  // ignored
  OutputDebugStringW(L"caf\u00e9");
  const wchar_t pair[] = {0xD83D, 0xDE00, 0};  // one code point as two UTF-16 units
  OutputDebugStringW(pair);
  // A low surrogate with no high one before it has no UTF-8 form, so U+FFFD (EF BF BD) is recorded
  // in its place.
  const wchar_t lone[] = {L'a', 0xDC00, 0};
  OutputDebugStringW(lone);
  EXPECT_EQ(win32_stub::GetDebugOutput(),
            (std::vector<std::string>{"first", "caf\xC3\xA9", "\xF0\x9F\x98\x80",
                                      "a\xEF\xBF\xBD"}));
  win32_stub::ClearDebugOutput();
  EXPECT_TRUE(win32_stub::GetDebugOutput().empty());
}

TEST(DebugOutputTest, RecordKeepsOnlyTheNewestEntries) {
  win32_stub::ClearDebugOutput();
  // Five entries past the cap: 0 to 4 are pushed out, which leaves 5 as the oldest.
  for (std::size_t i = 0; i < win32_stub::kMaxDebugOutputEntries + 5; ++i) {
    OutputDebugStringA(std::to_string(i).c_str());
  }
  std::vector<std::string> out = win32_stub::GetDebugOutput();
  ASSERT_EQ(out.size(), win32_stub::kMaxDebugOutputEntries);
  EXPECT_EQ(out.front(), "5");
  EXPECT_EQ(out.back(), std::to_string(win32_stub::kMaxDebugOutputEntries + 4));
  win32_stub::ClearDebugOutput();
}

}  // namespace
