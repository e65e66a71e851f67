// Process-wide logging: level filter, shared format buffer, sink and default output.
#include "nimbus/log/log.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace nimbus {
namespace {

constexpr const char* kLevelPrefixes[] = {
    "VERBOSE: ", "DEBUG: ", "INFO: ", "WARNING: ", "ERROR: ", "ASSERT: ",
};
constexpr int kLevelCount = sizeof(kLevelPrefixes) / sizeof(kLevelPrefixes[0]);

constexpr std::size_t kFormatBufferSize = 512;
// snprintf limit: one less than the buffer, so at most 510 characters survive.
constexpr std::size_t kFormatLimit = kFormatBufferSize - 1;
constexpr std::size_t kDebugBufferSize = 1024;

// Everything a message touches, guarded by `mutex`. Created on the first use (the
// function-local static makes two threads logging first at once safe) and never
// destroyed, so static destructors may still log during exit.
struct LogState {
  std::recursive_mutex mutex;
  LogCallback callback = DefaultLogCallback;
  void* callback_data = nullptr;
  char buffer[kFormatBufferSize] = {};
};

LogState& State() {
  static LogState* state = new LogState();
  return *state;
}

struct DebugOutputState {
  std::mutex mutex;
  char buffer[kDebugBufferSize] = {};
};

DebugOutputState& DebugOutput() {
  static DebugOutputState* state = new DebugOutputState();
  return *state;
}

std::atomic<std::int32_t> g_log_level{kLogLevelInfo};

}  // namespace

const char* LogLevelPrefix(LogLevel log_level) {
  if (log_level < 0 || log_level >= kLevelCount) return "";
  return kLevelPrefixes[log_level];
}

void SetLogLevel(LogLevel level) { g_log_level.store(level, std::memory_order_relaxed); }

LogLevel GetLogLevel() {
  return static_cast<LogLevel>(g_log_level.load(std::memory_order_relaxed));
}

namespace {

// `may_end_process` false: the default sink prints the message but does not end the
// process, whatever the level.
void DeliverV(LogLevel level, bool may_end_process, const char* format, va_list args) {
  LogState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  if (level < GetLogLevel()) return;
  if (format == nullptr) format = "";
  // A sink that logs again reuses the shared buffer, so it gets its own copy first.
  char message[kFormatBufferSize];
  if (std::vsnprintf(state.buffer, kFormatLimit, format, args) < 0) state.buffer[0] = '\0';
  std::snprintf(message, sizeof(message), "%s", state.buffer);
  if (!may_end_process && state.callback == DefaultLogCallback) {
    LogPlatformOutput(level, message);
    return;
  }
  state.callback(level, message, state.callback_data);
}

}  // namespace

void LogMessageV(LogLevel level, const char* format, va_list args) {
  DeliverV(level, /*may_end_process=*/true, format, args);
}

void LogMessage(LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogMessageV(level, format, args);
  va_end(args);
}

#define NIMBUS_DEFINE_LOG_FUNCTION(name, level) \
  void name(const char* format, ...) {          \
    va_list args;                               \
    va_start(args, format);                     \
    LogMessageV(level, format, args);           \
    va_end(args);                               \
  }
NIMBUS_DEFINE_LOG_FUNCTION(LogDebug, kLogLevelDebug)
NIMBUS_DEFINE_LOG_FUNCTION(LogInfo, kLogLevelInfo)
NIMBUS_DEFINE_LOG_FUNCTION(LogWarning, kLogLevelWarning)
NIMBUS_DEFINE_LOG_FUNCTION(LogError, kLogLevelError)
NIMBUS_DEFINE_LOG_FUNCTION(LogAssert, kLogLevelAssert)
#undef NIMBUS_DEFINE_LOG_FUNCTION

void LogMisuse(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DeliverV(kLogLevelAssert, /*may_end_process=*/false, format, args);
  va_end(args);
}

void LogSetCallback(LogCallback callback, void* callback_data) {
  LogState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  state.callback = callback != nullptr ? callback : DefaultLogCallback;
  state.callback_data = callback_data;
}

LogCallback LogGetCallback(void** callback_data) {
  if (callback_data == nullptr) LogAssert("callback_data");
  LogState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  if (callback_data != nullptr) *callback_data = state.callback_data;
  return state.callback;
}

void LogPlatformOutput(LogLevel log_level, const char* log_message) {
  const char* prefix = LogLevelPrefix(log_level);
  if (log_message == nullptr) log_message = "";
  std::fprintf(stdout, "%s%s\n", prefix, log_message);
  std::fflush(stdout);

  DebugOutputState& debug = DebugOutput();
  std::lock_guard<std::mutex> lock(debug.mutex);
  // Prefix plus message take at most 1023 characters; the terminator fills the rest.
  std::snprintf(debug.buffer, sizeof(debug.buffer), "%s%s", prefix, log_message);
  OutputDebugStringA(debug.buffer);
}

void DefaultLogCallback(LogLevel log_level, const char* log_message, void* callback_data) {
  LogPlatformOutput(log_level, log_message);
  // Abnormal termination, no clean-up: an assertion means state can no longer be trusted.
  if (log_level == kLogLevelAssert) std::abort();
}

}  // namespace nimbus
