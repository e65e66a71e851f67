// Process-wide logging: printf-style messages, one global level, a replaceable sink.
#pragma once

#include <cstdarg>
#include <cstdint>

// NIMBUS_PRINTF_FORMAT, chosen per platform by the build.
#include "log_format.h"

namespace nimbus {

// Severity of a message; messages below the global level are dropped.
enum LogLevel : std::int32_t {
  kLogLevelVerbose = 0,
  kLogLevelDebug = 1,
  kLogLevelInfo = 2,
  kLogLevelWarning = 3,
  kLogLevelError = 4,
  kLogLevelAssert = 5,
};

// Largest formatted message handed to a sink, in characters (longer text is cut).
inline constexpr int kLogMaxMessageLength = 510;

// A sink receives every message at or above the global level. It is called with the
// log mutex held (recursive, so the sink may log again from the same thread).
using LogCallback = void (*)(LogLevel log_level, const char* log_message,
                             void* callback_data);

// Sets / reads the global level (initially kLogLevelInfo). Any thread.
void SetLogLevel(LogLevel level);
LogLevel GetLogLevel();

// Format and log at a fixed level. Any thread; messages are serialised. With the
// default sink, LogAssert writes the message and then ends the process at once. A broken
// invariant of this code is a NIMBUS_CHECK (check.h), fatal with any sink; a caller's
// misuse that the function survives is a LogMisuse.
void LogDebug(const char* format, ...) NIMBUS_PRINTF_FORMAT(1, 2);
void LogInfo(const char* format, ...) NIMBUS_PRINTF_FORMAT(1, 2);
void LogWarning(const char* format, ...) NIMBUS_PRINTF_FORMAT(1, 2);
void LogError(const char* format, ...) NIMBUS_PRINTF_FORMAT(1, 2);
void LogAssert(const char* format, ...) NIMBUS_PRINTF_FORMAT(1, 2);

// Reports a caller's misuse that the caller survives (the function returns an error
// or an empty value): an assert-level message to a replaced sink, which may count
// them, but the default sink only prints it and never ends the process (a replaced sink
// that chains to DefaultLogCallback is given the assert level all the same). Any thread.
void LogMisuse(const char* format, ...) NIMBUS_PRINTF_FORMAT(1, 2);

// Format and log at the given level; the text is cut to kLogMaxMessageLength.
void LogMessage(LogLevel level, const char* format, ...) NIMBUS_PRINTF_FORMAT(2, 3);
void LogMessageV(LogLevel level, const char* format, va_list args)
    NIMBUS_PRINTF_FORMAT(2, 0);

// Installs a sink and its data; a null callback reinstalls the default sink (the data
// is stored either way). Takes effect for the next message. Any thread.
void LogSetCallback(LogCallback callback, void* callback_data);

// Returns the current sink and writes its data to *callback_data. A null out-pointer
// is reported as an assertion (fatal with the default sink) and nothing is written.
LogCallback LogGetCallback(void** callback_data);

// The default sink: writes to standard output and the debugger output channel, and
// ends the process (std::abort) for kLogLevelAssert. Exposed so other sinks can chain.
void DefaultLogCallback(LogLevel log_level, const char* log_message, void* callback_data);

// Writes one message to standard output (prefix, text, newline) and to the debugger
// output channel (prefix and text cut to 1023 characters, no newline). Never ends the
// process. Out-of-range levels get no prefix.
void LogPlatformOutput(LogLevel log_level, const char* log_message);

// The output prefix of a level ("INFO: " ...), or "" for an out-of-range level.
const char* LogLevelPrefix(LogLevel log_level);

}  // namespace nimbus
