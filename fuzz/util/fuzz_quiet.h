// Fuzz helper: drops runtime log output so the fuzzer's own output stays readable.
#pragma once

#include "nimbus/log/log.h"

namespace nimbus::fuzz {

inline void DiscardLog(LogLevel, const char*, void*) {}

// Installs a sink that discards everything (an assertion then does not end the process).
inline void SilenceLog() {
  static const bool once = [] {
    LogSetCallback(DiscardLog, nullptr);
    return true;
  }();
  (void)once;
}

}  // namespace nimbus::fuzz
