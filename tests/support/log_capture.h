// Test helper: collects log messages for the lifetime of the object, then restores the
// previous sink and level. Assertions logged meanwhile are recorded, not fatal.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nimbus/log/log.h"

namespace nimbus::testing {

// Install on the test thread; the sink itself may be called from any thread.
class LogCapture {
 public:
  explicit LogCapture(LogLevel level = kLogLevelVerbose) : old_level_(GetLogLevel()) {
    old_callback_ = LogGetCallback(&old_data_);
    SetLogLevel(level);
    LogSetCallback(&LogCapture::Sink, this);
  }
  ~LogCapture() {
    LogSetCallback(old_callback_, old_data_);
    SetLogLevel(old_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every message so far with its level, oldest first.
  std::vector<std::pair<LogLevel, std::string>> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // Every message so far as it would be printed: level prefix, then the text.
  std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    for (const auto& [level, message] : messages()) {
      lines.push_back(std::string(LogLevelPrefix(level)) + message);
    }
    return lines;
  }
  // True if some printed line (prefix included) contains `text`.
  bool Contains(const std::string& text) const {
    for (const std::string& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // True if some message at `level` is exactly `text`.
  bool Contains(LogLevel level, const std::string& text) const {
    for (const auto& [l, m] : messages()) {
      if (l == level && m == text) return true;
    }
    return false;
  }
  int Count(LogLevel level, const std::string& text) const {
    int n = 0;
    for (const auto& [l, m] : messages()) n += (l == level && m == text) ? 1 : 0;
    return n;
  }
  int CountAtLeast(LogLevel level) const {
    int n = 0;
    for (const auto& entry : messages()) n += entry.first >= level ? 1 : 0;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
  }

 private:
  static void Sink(LogLevel level, const char* message, void* data) {
    auto* self = static_cast<LogCapture*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->messages_.emplace_back(level, message);
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<LogLevel, std::string>> messages_;
  LogLevel old_level_;
  LogCallback old_callback_ = nullptr;
  void* old_data_ = nullptr;
};

}  // namespace nimbus::testing
