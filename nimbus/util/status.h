// Status: the outcome of a check, a code (0 for success) and a message.
#pragma once

#include <string>
#include <utility>

namespace nimbus {

// A value: copy and compare freely. A success holds no message and allocates nothing.
// The meaning of a code belongs to the function returning it; an empty message means
// "the code's own message". Not thread-safe to mutate, like any value.
class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  // A failure when `code` is not 0; a success carries no message.
  explicit Status(int code, std::string message = {})
      : code_(code), message_(code != 0 ? std::move(message) : std::string()) {}

  bool ok() const { return code_ == 0; }
  int code() const { return code_; }
  const std::string& message() const { return message_; }
  // The message, or null when there is none (for callers that take a null as "default").
  const char* message_or_null() const { return message_.empty() ? nullptr : message_.c_str(); }

  friend bool operator==(const Status&, const Status&) = default;

 private:
  int code_ = 0;
  std::string message_;
};

}  // namespace nimbus
