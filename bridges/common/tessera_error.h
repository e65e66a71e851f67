// TesseraError and ErrorOr: the results that host API operations report to the UI side.
#ifndef BRIDGES_COMMON_TESSERA_ERROR_H_
#define BRIDGES_COMMON_TESSERA_ERROR_H_

#include <string>
#include <utility>
#include <variant>

#include "embedding/encodable_value.h"

namespace bridge_common {

// An operation's failure as the UI side sees it: a code, a message and
// optional details (null when there are none).
class TesseraError {
 public:
  explicit TesseraError(std::string code) : code_(std::move(code)) {}
  TesseraError(std::string code, std::string message)
      : code_(std::move(code)), message_(std::move(message)) {}
  TesseraError(std::string code, std::string message, tessera::EncodableValue details)
      : code_(std::move(code)), message_(std::move(message)), details_(std::move(details)) {}

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  const tessera::EncodableValue& details() const { return details_; }

 private:
  std::string code_;
  std::string message_;
  tessera::EncodableValue details_;
};

// Either a value or the TesseraError that prevented it.
template <typename T>
class ErrorOr {
 public:
  ErrorOr(const T& value) : v_(value) {}                // NOLINT: implicit by design
  ErrorOr(T&& value) : v_(std::move(value)) {}          // NOLINT
  ErrorOr(const TesseraError& error) : v_(error) {}     // NOLINT
  ErrorOr(TesseraError&& error) : v_(std::move(error)) {}  // NOLINT

  bool has_error() const { return std::holds_alternative<TesseraError>(v_); }
  // Precondition: !has_error() (value) or has_error() (error); otherwise
  // std::bad_variant_access.
  const T& value() const { return std::get<T>(v_); }
  const TesseraError& error() const { return std::get<TesseraError>(v_); }
  T TakeValue() && { return std::get<T>(std::move(v_)); }

 private:
  std::variant<T, TesseraError> v_;
};

}  // namespace bridge_common

#endif  // BRIDGES_COMMON_TESSERA_ERROR_H_
