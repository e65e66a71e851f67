// Tests for the logger objects: own level, parent level and forwarding.
#include "nimbus/log/logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbus {
namespace {

// Records what reaches it, with its own level.
class RecordingLogger : public LoggerBase {
 public:
  void SetLogLevel(LogLevel level) override { level_ = level; }
  LogLevel GetLogLevel() const override { return level_; }
  // Records without filtering, so a message absent from the list was held back by the Logger in
  // front, not here. Text beyond 127 characters is cut by the buffer.
  void LogMessageV(LogLevel level, const char* format, va_list args) const override {
    char buffer[128];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    // The level is stored as a number before the text, for example "3:w" for a warning.
    messages.emplace_back(std::to_string(level) + ":" + buffer);
  }
  // Mutable because LogMessageV is const but has to append.
  mutable std::vector<std::string> messages;

 private:
  LogLevel level_ = kLogLevelVerbose;
};

TEST(LoggerTest, ForwardsWhenBothLevelsAllow) {
  struct Case {
    LogLevel own;
    LogLevel parent;
    LogLevel message;
    bool delivered;
  };
  // The second case is stopped by the parent's level and the fourth by the logger's own; the
  // stricter of the two decides.
  const Case cases[] = {
      {kLogLevelVerbose, kLogLevelVerbose, kLogLevelVerbose, true},
      {kLogLevelVerbose, kLogLevelWarning, kLogLevelInfo, false},
      {kLogLevelVerbose, kLogLevelWarning, kLogLevelWarning, true},
      {kLogLevelError, kLogLevelVerbose, kLogLevelWarning, false},
      {kLogLevelError, kLogLevelVerbose, kLogLevelAssert, true},
  };
  for (const Case& c : cases) {
    // A new parent for each case keeps messages from one case out of the next.
    RecordingLogger parent;
    parent.SetLogLevel(c.parent);
    Logger logger(&parent);
    logger.SetLogLevel(c.own);
    logger.LogMessage(c.message, "m%d", 1);
    std::vector<std::string> expected;
    if (c.delivered) expected.push_back(std::to_string(c.message) + ":m1");
    EXPECT_EQ(parent.messages, expected)
        << c.own << " " << c.parent << " " << c.message;
  }
}

TEST(LoggerTest, StartsVerboseAndHelpersUseTheirLevels) {
  RecordingLogger parent;
  Logger logger(&parent);
  EXPECT_EQ(logger.GetLogLevel(), kLogLevelVerbose);
  logger.LogDebug("d");
  logger.LogInfo("i");
  logger.LogWarning("w");
  logger.LogError("e");
  // The assert reaches only the recorder, so it is listed like the others and the process goes on.
  logger.LogAssert("a");
  EXPECT_EQ(parent.messages, (std::vector<std::string>{"1:d", "2:i", "3:w", "4:e", "5:a"}));
}

void Sink(LogLevel level, const char* message, void* data) {
  static_cast<std::vector<std::string>*>(data)->push_back(message);
}

TEST(LoggerTest, SystemLoggerIsTheGlobalLog) {
  std::vector<std::string> seen;
  LogSetCallback(Sink, &seen);
  SystemLogger& system = SystemLogger::Get();
  system.SetLogLevel(kLogLevelWarning);
  EXPECT_EQ(GetLogLevel(), kLogLevelWarning);
  Logger app_logger(&system);
  // app_logger itself starts at verbose, so it is the warning level set on the system logger that
  // drops this message.
  app_logger.LogInfo("dropped by the global level");
  app_logger.LogWarning("kept %d", 2);
  system.LogError("direct");
  EXPECT_EQ(seen, (std::vector<std::string>{"kept 2", "direct"}));
  // There is no fixture here, so the global state is restored by hand; otherwise the log would
  // keep a pointer to the destroyed vector.
  SetLogLevel(kLogLevelInfo);
  LogSetCallback(nullptr, nullptr);
}

}  // namespace
}  // namespace nimbus
