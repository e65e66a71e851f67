// Logger objects: a per-app logger forwarding to the process-wide one.
#pragma once

#include <atomic>
#include <cstdarg>

#include "nimbus/log/log.h"

namespace nimbus {

// A logger with its own level. The helpers drop messages below GetLogLevel() and pass
// the rest to LogMessageV. Thread-safety is that of the concrete logger.
class LoggerBase {
 public:
  virtual ~LoggerBase();

  virtual void SetLogLevel(LogLevel level) = 0;
  virtual LogLevel GetLogLevel() const = 0;
  // Logs one message unconditionally (level filtering is the caller's job).
  virtual void LogMessageV(LogLevel level, const char* format, va_list args) const
      NIMBUS_PRINTF_FORMAT(3, 0) = 0;

  void LogDebug(const char* format, ...) const NIMBUS_PRINTF_FORMAT(2, 3);
  void LogInfo(const char* format, ...) const NIMBUS_PRINTF_FORMAT(2, 3);
  void LogWarning(const char* format, ...) const NIMBUS_PRINTF_FORMAT(2, 3);
  void LogError(const char* format, ...) const NIMBUS_PRINTF_FORMAT(2, 3);
  void LogAssert(const char* format, ...) const NIMBUS_PRINTF_FORMAT(2, 3);
  void LogMessage(LogLevel level, const char* format, ...) const NIMBUS_PRINTF_FORMAT(3, 4);

 private:
  void FilteredLogMessageV(LogLevel level, const char* format, va_list args) const
      NIMBUS_PRINTF_FORMAT(3, 0);
};

// The process-wide logger: its level is the global level, its output the global sink.
class SystemLogger : public LoggerBase {
 public:
  // The one instance; lives for the whole process. Any thread.
  static SystemLogger& Get();

  void SetLogLevel(LogLevel level) override;
  LogLevel GetLogLevel() const override;
  void LogMessageV(LogLevel level, const char* format, va_list args) const override
      NIMBUS_PRINTF_FORMAT(3, 0);

 private:
  SystemLogger() = default;
};

// A logger with its own level (initially verbose) that forwards to a parent logger,
// dropping messages below the parent's level. Does not own the parent, which must
// outlive it. The level is atomic; forwarding is as thread-safe as the parent.
class Logger : public LoggerBase {
 public:
  explicit Logger(const LoggerBase* parent);
  Logger(const LoggerBase* parent, LogLevel level);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void SetLogLevel(LogLevel level) override;
  LogLevel GetLogLevel() const override;
  void LogMessageV(LogLevel level, const char* format, va_list args) const override
      NIMBUS_PRINTF_FORMAT(3, 0);

 private:
  const LoggerBase* parent_;
  std::atomic<LogLevel> level_;
};

}  // namespace nimbus
