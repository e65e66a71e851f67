// Logger objects: level filtering helpers, the system logger and forwarding loggers.
#include "nimbus/log/logger.h"

namespace nimbus {

// Filters printf-style messages by level and passes them along a chain of loggers. A helper call
// goes through FilteredLogMessageV, which applies the logger's own level, then to the virtual
// LogMessageV. Logger forwards to its parent, while SystemLogger ends the chain in the
// process-wide log functions.
LoggerBase::~LoggerBase() = default;

void LoggerBase::FilteredLogMessageV(LogLevel level, const char* format, va_list args) const {
  if (level < GetLogLevel()) return;
  LogMessageV(level, format, args);
}

// Each helper needs its own va_list, since variadic arguments cannot be passed on directly.
#define NIMBUS_DEFINE_LOGGER_FUNCTION(name, level)       \
  void LoggerBase::name(const char* format, ...) const { \
    va_list args;                                        \
    va_start(args, format);                              \
    FilteredLogMessageV(level, format, args);            \
    va_end(args);                                        \
  }
NIMBUS_DEFINE_LOGGER_FUNCTION(LogDebug, kLogLevelDebug)
NIMBUS_DEFINE_LOGGER_FUNCTION(LogInfo, kLogLevelInfo)
NIMBUS_DEFINE_LOGGER_FUNCTION(LogWarning, kLogLevelWarning)
NIMBUS_DEFINE_LOGGER_FUNCTION(LogError, kLogLevelError)
NIMBUS_DEFINE_LOGGER_FUNCTION(LogAssert, kLogLevelAssert)
#undef NIMBUS_DEFINE_LOGGER_FUNCTION

void LoggerBase::LogMessage(LogLevel level, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  FilteredLogMessageV(level, format, args);
  va_end(args);
}

SystemLogger& SystemLogger::Get() {
  // Never deleted, so code running during process exit can still log.
  static SystemLogger* instance = new SystemLogger();
  return *instance;
}

// The nimbus:: qualifier reaches the global function; without it the method would call itself.
void SystemLogger::SetLogLevel(LogLevel level) { nimbus::SetLogLevel(level); }

LogLevel SystemLogger::GetLogLevel() const { return nimbus::GetLogLevel(); }

void SystemLogger::LogMessageV(LogLevel level, const char* format, va_list args) const {
  nimbus::LogMessageV(level, format, args);
}

// Verbose lets everything through, leaving the parent's level to decide.
Logger::Logger(const LoggerBase* parent) : Logger(parent, kLogLevelVerbose) {}

Logger::Logger(const LoggerBase* parent, LogLevel level) : parent_(parent), level_(level) {}

void Logger::SetLogLevel(LogLevel level) { level_.store(level, std::memory_order_relaxed); }

LogLevel Logger::GetLogLevel() const { return level_.load(std::memory_order_relaxed); }

void Logger::LogMessageV(LogLevel level, const char* format, va_list args) const {
  // The parent's LogMessageV bypasses its helpers' filter, so its level is tested here: a parent
  // at warning (3) drops info (2). Without a parent, messages are discarded.
  if (parent_ == nullptr || level < parent_->GetLogLevel()) return;
  parent_->LogMessageV(level, format, args);
}

}  // namespace nimbus
