// Tests for the process-wide log: filtering, limits, sinks, default output, assertions.
#include "nimbus/log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32_test_hooks.h"

namespace nimbus {
namespace {

// What CapturingSink has received: a call adds one entry to both vectors, so equal indexes belong
// to the same message. The raw data pointer is kept to show which pointer the log handed over.
struct Captured {
  std::vector<std::pair<LogLevel, std::string>> messages;
  std::vector<void*> data;
};

// Expects data to point to a Captured, so a test registers the sink together with the address of
// its own local one. TearDown puts the default sink back before the next test starts.
void CapturingSink(LogLevel level, const char* message, void* data) {
  auto* captured = static_cast<Captured*>(data);
  captured->messages.emplace_back(level, message);
  captured->data.push_back(data);
}

// The level and the sink are process-wide, so both are reset before and after a test; otherwise
// one test's filter or callback would leak into the next. SetUp also empties the recorded debugger
// output, because tests compare its whole content.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogLevel(kLogLevelInfo);
    LogSetCallback(nullptr, nullptr);
    win32_stub::ClearDebugOutput();
  }
  void TearDown() override {
    SetLogLevel(kLogLevelInfo);
    LogSetCallback(nullptr, nullptr);
  }
};

TEST_F(LogTest, StartsAtInfoWithDefaultSink) {
  // SetUp restores these; this checks the values the process starts with match them.
  void* data = reinterpret_cast<void*>(1);
  // data starts as a non-null value, so finding null below proves that LogGetCallback wrote to it.
  EXPECT_EQ(LogGetCallback(&data), &DefaultLogCallback);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(GetLogLevel(), kLogLevelInfo);
}

TEST_F(LogTest, LevelFilteringAndPrefixes) {
  struct Case {
    LogLevel global;
    LogLevel message;
    const char* expected;  // nullptr: dropped
  };
  // A message passes when its level is not below the global one: with Info set, Debug is dropped
  // and Warning is printed. The unknown level 9 lies above Verbose, so it passes too, but without
  // a prefix.
  const Case cases[] = {
      {kLogLevelInfo, kLogLevelVerbose, nullptr},
      {kLogLevelInfo, kLogLevelDebug, nullptr},
      {kLogLevelInfo, kLogLevelInfo, "INFO: text 7\n"},
      {kLogLevelInfo, kLogLevelWarning, "WARNING: text 7\n"},
      {kLogLevelInfo, kLogLevelError, "ERROR: text 7\n"},
      {kLogLevelVerbose, kLogLevelVerbose, "VERBOSE: text 7\n"},
      {kLogLevelVerbose, kLogLevelDebug, "DEBUG: text 7\n"},
      {kLogLevelError, kLogLevelWarning, nullptr},
      {kLogLevelVerbose, static_cast<LogLevel>(9), "text 7\n"},  // unknown: no prefix
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "global " << c.global << " message " << c.message);
    SetLogLevel(c.global);
    // Debugger output accumulates, so without clearing it here the one-element comparison would
    // also see lines from earlier cases.
    win32_stub::ClearDebugOutput();
    testing::internal::CaptureStdout();
    LogMessage(c.message, "text %d", 7);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.expected == nullptr ? "" : c.expected);
    std::vector<std::string> debug = win32_stub::GetDebugOutput();
    // A dropped message must reach neither channel, not just be missing from standard output.
    if (c.expected == nullptr) {
      EXPECT_TRUE(debug.empty());
    } else {
      // The debugger channel gets the same text without the newline.
      std::string expected(c.expected);
      expected.pop_back();
      EXPECT_EQ(debug, std::vector<std::string>{expected});
    }
  }
}

TEST_F(LogTest, FixedLevelFunctionsUseTheirLevel) {
  Captured captured;
  // SetUp leaves the level at Info, which would drop the LogDebug message before it reached the
  // sink.
  SetLogLevel(kLogLevelVerbose);
  LogSetCallback(CapturingSink, &captured);
  LogDebug("d%s", "1");
  LogInfo("i%s", "2");
  LogWarning("w%s", "3");
  LogError("e%s", "4");
  LogAssert("a%s", "5");  // an ordinary message with a replaced sink
  std::vector<std::pair<LogLevel, std::string>> expected = {
      {kLogLevelDebug, "d1"}, {kLogLevelInfo, "i2"},   {kLogLevelWarning, "w3"},
      {kLogLevelError, "e4"}, {kLogLevelAssert, "a5"},
  };
  EXPECT_EQ(captured.messages, expected);
  for (void* data : captured.data) EXPECT_EQ(data, &captured);
}

TEST_F(LogTest, MisuseIsAssertLevelForASinkAndNeverEndsTheProcess) {
  // With the default sink the line is printed and the test goes on.
  testing::internal::CaptureStdout();
  LogMisuse("misuse %d", 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ASSERT: misuse 1\n");
  EXPECT_EQ(win32_stub::GetDebugOutput(), std::vector<std::string>{"ASSERT: misuse 1"});

  Captured captured;
  LogSetCallback(CapturingSink, &captured);
  // A sink gets the level as an argument and the bare text, so "misuse 2" arrives without the
  // "ASSERT: " that the default sink prints.
  LogMisuse("misuse %d", 2);
  std::vector<std::pair<LogLevel, std::string>> expected = {{kLogLevelAssert, "misuse 2"}};
  EXPECT_EQ(captured.messages, expected);
}

TEST_F(LogTest, MessagesAreCutTo510Characters) {
  struct Case {
    std::size_t length;
    std::size_t delivered;
  };
  // The cases sit around the limit: 510 characters arrive whole, 511 lose the last one. Length 0
  // still delivers one message, an empty one.
  const Case cases[] = {{0, 0}, {509, 509}, {510, 510}, {511, 510}, {600, 510}, {5000, 510}};
  Captured captured;
  LogSetCallback(CapturingSink, &captured);
  for (const Case& c : cases) {
    std::string text(c.length, 'x');
    // The repeating alphabet shows which characters survive, not just how many. Index 509 holds
    // 'p' (509 % 26 = 15), so a text cut at 510 must end in 'p'.
    for (std::size_t i = 0; i < c.length; ++i) text[i] = static_cast<char>('a' + i % 26);
    captured.messages.clear();
    LogInfo("%s", text.c_str());
    ASSERT_EQ(captured.messages.size(), 1u);
    EXPECT_EQ(captured.messages[0].second, text.substr(0, c.delivered)) << c.length;
  }
}

TEST_F(LogTest, DebuggerOutputIsCutTo1023Characters) {
  struct Case {
    LogLevel level;
    std::size_t length;
  };
  // The limit counts the prefix. "INFO: " has 6 characters, so 1017 fill exactly 1023 and 1018
  // lose one; "WARNING: " has 9, which moves the same edge to 1014 and 1015.
  const Case cases[] = {
      {kLogLevelInfo, 1017}, {kLogLevelInfo, 1018}, {kLogLevelInfo, 4000},
      {kLogLevelWarning, 1014}, {kLogLevelWarning, 1015},
  };
  for (const Case& c : cases) {
    std::string text(c.length, 'q');
    win32_stub::ClearDebugOutput();
    testing::internal::CaptureStdout();
    // Called directly, because LogInfo would already have cut the text to 510 characters and the
    // 1023 limit would never be reached.
    LogPlatformOutput(c.level, text.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    std::string prefix = LogLevelPrefix(c.level);
    EXPECT_EQ(out, prefix + text + "\n");  // standard output is not cut
    std::vector<std::string> debug = win32_stub::GetDebugOutput();
    ASSERT_EQ(debug.size(), 1u);
    std::string whole = prefix + text;
    EXPECT_EQ(debug[0], whole.substr(0, 1023)) << c.length;
  }
}

TEST_F(LogTest, NullCallbackRestoresDefaultSinkAndKeepsData) {
  Captured captured;
  LogSetCallback(CapturingSink, &captured);
  testing::internal::CaptureStdout();
  LogInfo("to the custom sink");
  // Empty standard output shows that a custom sink replaces the default one instead of running
  // beside it.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(captured.messages.size(), 1u);

  int marker = 0;
  // A null callback selects the default sink, yet the data pointer passed with it is stored as
  // given, not reset to null.
  LogSetCallback(nullptr, &marker);
  void* data = nullptr;
  EXPECT_EQ(LogGetCallback(&data), &DefaultLogCallback);
  EXPECT_EQ(data, &marker);
  testing::internal::CaptureStdout();
  LogInfo("back to %s", "stdout");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "INFO: back to stdout\n");
  EXPECT_EQ(captured.messages.size(), 1u);
}

TEST_F(LogTest, LogGetCallbackWithNullOutPointerAsserts) {
  Captured captured;
  LogSetCallback(CapturingSink, &captured);
  // The call still returns the current sink after reporting the null pointer. It gets that far
  // because CapturingSink returns; under the default sink the same call ends the process.
  EXPECT_EQ(LogGetCallback(nullptr), &CapturingSink);
  ASSERT_EQ(captured.messages.size(), 1u);
  EXPECT_EQ(captured.messages[0], std::make_pair(kLogLevelAssert, std::string("callback_data")));
}

// A sink may log again from its own thread: the log mutex is recursive.
void ReentrantSink(LogLevel level, const char* message, void* data) {
  auto* seen = static_cast<std::vector<std::string>*>(data);
  seen->push_back(message);
  // The size test stops the recursion: "outer" makes the size 1 and logs once more, and that
  // nested call makes it 2 and logs nothing.
  if (seen->size() == 1) LogError("nested after %s", message);
}

TEST_F(LogTest, SinkMayLogFromTheSameThread) {
  std::vector<std::string> seen;
  LogSetCallback(ReentrantSink, &seen);
  LogInfo("outer");
  EXPECT_EQ(seen, (std::vector<std::string>{"outer", "nested after outer"}));
}

TEST_F(LogTest, ConcurrentFirstMessagesAreSerialised) {
  // Run on its own (as CTest does), this is the process's first message from two
  // threads at once, so it also covers creating the log state under a race.
  constexpr int kThreads = 2;
  constexpr int kMessages = 200;
  // The threads start together behind a mutex and condition variable: std::latch can
  // miss its wake-up with the Windows toolchain's C++ library, whose fallback wait reads
  // the count outside its lock.
  std::mutex mutex;
  std::condition_variable all_arrived;
  int arrived = 0;
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (++arrived == kThreads) all_arrived.notify_all();
        // The predicate lets the last thread to arrive pass without waiting and ignores spurious
        // wake-ups. The lock is released before logging starts, so this mutex does not serialise
        // the messages itself.
        all_arrived.wait(lock, [&] { return arrived == kThreads; });
      }
      for (int i = 0; i < kMessages; ++i) LogInfo("thread %d message %d", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::string out = testing::internal::GetCapturedStdout();
  // Every line is whole: no interleaving inside a message.
  std::size_t lines = 0, pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    // Must stop the test: npos + 1 wraps to 0, so going on would scan the output from the start
    // again without end.
    ASSERT_NE(end, std::string::npos);
    std::string line = out.substr(pos, end - pos);
    int t = -1, i = -1;
    EXPECT_EQ(std::sscanf(line.c_str(), "INFO: thread %d message %d", &t, &i), 2) << line;
    ++lines;
    pos = end + 1;
  }
  // sscanf does not look past the second number, so the total, 2 * 200 = 400 lines, is what
  // reveals lost or extra lines.
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kMessages));
}

// The statement runs in a child process, so changing the sink and redirecting standard output
// there leaves the test process untouched.
TEST(LogDeathTest, AssertWithDefaultSinkEndsTheProcess) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The default sink writes to standard output; the death test reads standard error.
  EXPECT_DEATH(
      {
        LogSetCallback(nullptr, nullptr);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        LogAssert("invariant %s broken", "x");
        std::fprintf(stderr, "still alive\n");
      },
      "ASSERT: invariant x broken\n");
}

TEST(LogDeathTest, NullOutPointerWithDefaultSinkEndsTheProcess) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The null pointer is reported at assertion level, and it is the default sink's reaction to that
  // level that ends the process.
  EXPECT_DEATH(
      {
        LogSetCallback(nullptr, nullptr);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        LogGetCallback(nullptr);
      },
      "ASSERT: callback_data");
}

}  // namespace
}  // namespace nimbus
