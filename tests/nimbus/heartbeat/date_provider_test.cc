// Tests for the UTC date source.
#include "nimbus/heartbeat/date_provider.h"

#include <gtest/gtest.h>

#include <ctime>

namespace nimbus::heartbeat {
namespace {

TEST(DateProviderTest, TodayInUtcAsYearMonthDay) {
  // The clock is read on both sides of the call, since midnight UTC may pass in between; either
  // day is then accepted.
  const std::time_t before = std::time(nullptr);
  const std::string date = DateProviderImpl().GetDate();
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(date.size(), 10u);
  char expected_before[16], expected_after[16];
  // gmtime returns a shared buffer, so each time is formatted before the next call.
  std::strftime(expected_before, sizeof(expected_before), "%Y-%m-%d", std::gmtime(&before));
  std::strftime(expected_after, sizeof(expected_after), "%Y-%m-%d", std::gmtime(&after));
  EXPECT_TRUE(date == expected_before || date == expected_after) << date;
}

}  // namespace
}  // namespace nimbus::heartbeat
