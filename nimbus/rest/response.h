// The incoming half of an HTTP transfer: status, headers, body, server time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "nimbus/rest/transfer.h"

namespace nimbus::rest {

// Filled by the transport (on the caller's thread or its background thread)
// while the caller waits in Transport::Perform; read by the caller afterwards.
class Response : public Transfer {
 public:
  // Caps on what a server can make us hold; a reply over either is aborted.
  static constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
  static constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

  Response() = default;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response() override = default;

  // Sets the server timestamp to the current time unless a "Date" header gave a
  // positive one, then sets header completed and body completed.
  void MarkCompleted() override;
  // Clears header completed and body completed.
  void MarkFailed() override;

  // One header line including its line break: a "name: value" pair (first
  // occurrence wins; "Date" also sets the server timestamp), the blank line ending
  // the headers, or a status line. False only when the headers exceed the cap.
  virtual bool ProcessHeader(const char* data, std::size_t length);
  // Appends one body chunk. False only when the body exceeds the cap.
  virtual bool ProcessBody(const char* data, std::size_t length);
  // The whole body; the chunks are joined on the first call. The pointer stays
  // valid until the next ProcessBody call or the response's destruction.
  virtual void GetBody(const char** data, std::size_t* size);

  // The body as text (same rules as GetBody).
  const std::string& body();

  int status() const { return status_; }
  void set_status(int status) { status_ = status; }
  bool header_completed() const { return header_completed_; }
  bool body_completed() const { return body_completed_; }
  int sdk_error_code() const { return sdk_error_code_; }
  void set_sdk_error_code(int code) { sdk_error_code_ = code; }
  // Seconds since 1970.
  std::int64_t server_timestamp() const { return server_timestamp_; }
  const std::map<std::string, std::string>& headers() const { return headers_; }

 private:
  int status_ = 0;
  bool header_completed_ = false;
  bool body_completed_ = false;
  int sdk_error_code_ = 0;
  std::int64_t server_timestamp_ = 0;
  std::map<std::string, std::string> headers_;
  std::size_t header_bytes_ = 0;
  std::vector<std::string> chunks_;
  std::size_t body_bytes_ = 0;
  std::string body_;
};

}  // namespace nimbus::rest
