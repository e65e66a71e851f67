// Tests for fatal checks: silent when they hold, fatal with any sink when they fail.
#include "nimbus/log/check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/log_capture.h"

namespace nimbus {
namespace {

TEST(CheckTest, AHoldingCheckEvaluatesOnceAndLogsNothing) {
  testing::LogCapture capture;
  int evaluated = 0;
  NIMBUS_CHECK(++evaluated == 1, "evaluated once");
  EXPECT_EQ(evaluated, 1);
  EXPECT_TRUE(capture.messages().empty());
}

// A sink that, unlike the default one, returns after an assertion-level message.
void StderrSink(LogLevel level, const char* message, void*) {
  std::fprintf(stderr, "sink got %d %s\n", static_cast<int>(level), message);
}

TEST(CheckDeathTest, AFailedCheckEndsTheProcessWhateverTheSink) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    LogCallback sink;  // null: the default sink
    const char* output;
  };
  const Case cases[] = {
      {nullptr, "ASSERT: 1 \\+ 1 == 3"},
      {&StderrSink, "sink got 5 1 \\+ 1 == 3"},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          LogSetCallback(c.sink, nullptr);
          // The default sink writes to standard output; the death test reads standard error.
          dup2(STDERR_FILENO, STDOUT_FILENO);
          const int two = 2;
          NIMBUS_CHECK(two == 3, "1 + 1 == 3");
          std::fprintf(stderr, "still alive\n");
        },
        c.output);
  }
}

}  // namespace
}  // namespace nimbus
