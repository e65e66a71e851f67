// Collects log messages for the duration of a test (and keeps asserts non-fatal).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "nimbus/log/log.h"

namespace nimbus::rest {

// Diverts the process-wide log into a list for as long as the object lives, then puts the earlier
// callback, data pointer and level back. Because the default sink is replaced, an assert is merely
// recorded. Captures may be nested if they are destroyed in reverse order.
class LogCapture {
 public:
  LogCapture() {
    previous_ = LogGetCallback(&previous_data_);
    previous_level_ = GetLogLevel();
    // The lowest level lets messages through that the previous setting would have dropped.
    SetLogLevel(kLogLevelVerbose);
    LogSetCallback(&LogCapture::Sink, this);
  }
  ~LogCapture() {
    LogSetCallback(previous_, previous_data_);
    SetLogLevel(previous_level_);
  }
  // The log holds this object's address, so a copy would not be the one receiving messages, yet
  // its destructor would still restore the callback.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  bool Contains(const std::string& text) const {
    // Searches a copy, so the mutex is held only while the list is copied.
    for (const std::string& message : messages()) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static void Sink(LogLevel level, const char* message, void* data) {
    auto* self = static_cast<LogCapture*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->messages_.emplace_back(message);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  LogCallback previous_ = nullptr;
  void* previous_data_ = nullptr;
  LogLevel previous_level_ = kLogLevelInfo;
};

}  // namespace nimbus::rest
