// The outgoing half of an HTTP transfer: URL, method, headers and body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "nimbus/rest/transfer.h"

namespace nimbus::rest {

// A request is filled on the caller's thread, then read by the transport (on that
// thread or its background thread) while the caller waits in Transport::Perform.
// It must not be touched by anyone else during that time. Null text arguments
// count as empty.
class Request : public Transfer {
 public:
  static constexpr std::int64_t kDefaultTimeoutMs = 300000;

  Request() = default;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request() override = default;

  void MarkCompleted() override { completed_ = true; }
  void MarkFailed() override { completed_ = false; }

  virtual void set_url(const char* url);
  // The method as given; the transport upper-cases it when sending.
  virtual void set_method(const char* method);
  // Copies a zero-terminated body.
  virtual void set_post_fields(const char* text);
  // Copies the body and rewinds the body read cursor.
  virtual void set_post_fields(const char* data, std::size_t size);
  virtual std::size_t body_size() const { return post_fields_.size(); }
  // Adds a header unless one with the same (byte-wise equal) name exists.
  virtual void add_header(const char* name, const char* value);
  virtual void set_verbose(bool verbose) { verbose_ = verbose; }
  // Copies up to `capacity` body bytes from the read cursor and advances it.
  // Returns the byte count (0 at the end); *abort is always set to false.
  virtual std::size_t ReadBody(char* buffer, std::size_t capacity, bool* abort);

  // While false (the default) the transport sends the body as one block; when true
  // it reads the body through ReadBody during the transfer.
  void set_stream_body(bool stream_body) { stream_body_ = stream_body; }
  // Total time allowed for the transfer; on expiry it fails with status 408.
  void set_timeout_ms(std::int64_t timeout_ms) { timeout_ms_ = timeout_ms; }

  const std::string& url() const { return url_; }
  const std::string& method() const { return method_; }
  const std::string& post_fields() const { return post_fields_; }
  const std::map<std::string, std::string>& headers() const { return headers_; }
  bool stream_body() const { return stream_body_; }
  std::int64_t timeout_ms() const { return timeout_ms_; }
  bool verbose() const { return verbose_; }
  bool completed() const { return completed_; }

 private:
  std::string url_;
  std::string method_ = "GET";
  std::string post_fields_;
  bool stream_body_ = false;
  std::map<std::string, std::string> headers_;
  std::int64_t timeout_ms_ = kDefaultTimeoutMs;
  bool verbose_ = false;
  std::size_t read_position_ = 0;
  bool completed_ = false;
};

}  // namespace nimbus::rest
