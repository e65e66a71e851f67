// Reads HTTP/1.1 requests from a ByteStream within caps and a deadline: header
// bytes and count, body bytes after chunked decoding and after inflating.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nimbus/net/byte_stream.h"

namespace nimbus::net {

struct HttpLimits {
  std::size_t max_header_bytes = 64 * 1024;  // request line and headers together
  std::size_t max_headers = 100;
  std::size_t max_body_bytes = 1024 * 1024;  // after chunked decoding and inflating
};

struct HttpRequest {
  std::string method;
  // The origin-form target exactly as sent: path and query, nothing decoded (an absolute-form
  // target loses its scheme and authority).
  std::string target;
  std::string path;   // percent-decoded, without the query
  std::string query;  // raw, without '?'
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;   // decoded
  bool keep_alive = true;

  // The first header of that (lower-case) name, or "".
  std::string Header(const std::string& lower_name) const;
  // The decoded value of a query parameter, or nullopt when absent.
  std::optional<std::string> Param(const std::string& name) const;
};

// The decoded value of parameter `name` in a raw query ("a=b&c=%20d", '+' as a
// space), or nullopt when absent.
std::optional<std::string> QueryParam(const std::string& query, const std::string& name);

class HttpRequestReader {
 public:
  enum class Outcome {
    kRequest,          // *request holds one complete request
    kClosed,           // the peer closed, or stayed idle, before a request began
    kTimedOut,         // a request began but did not complete in time (408)
    kBadRequest,       // malformed (400)
    kHeadersTooLarge,  // over max_header_bytes or max_headers (431)
    kBodyTooLarge,     // over max_body_bytes, on the wire or once inflated (413)
    kUnsupportedEncoding,  // a Content-Encoding other than gzip, deflate, identity (415)
  };

  // `stream` must outlive the reader. Bytes past one request stay for the next.
  HttpRequestReader(ByteStream& stream, HttpLimits limits) : stream_(stream), limits_(limits) {}

  // Blocks until a request is complete or fails. Waits for its first byte until
  // `idle_deadline`; from that byte on, the whole request must arrive within
  // `request_timeout`, however steadily bytes come. Answers "100 Continue" itself
  // when the client expects it. kBadRequest also for more than a few empty lines
  // before the request line, a CR, LF or NUL inside a header field, and a Host
  // header repeated or (HTTP/1.1) missing.
  // After any outcome but kRequest the connection must be closed.
  [[nodiscard]] Outcome Read(ByteStream::Clock::time_point idle_deadline,
                             ByteStream::Clock::duration request_timeout, HttpRequest* request);

 private:
  // Appends bytes to buffer_; false on close, failure or deadline (`timed_out` says which).
  bool Fill(ByteStream::Clock::time_point deadline, bool* timed_out);
  // Reads until buffer_ holds `count` bytes.
  bool Need(std::size_t count, ByteStream::Clock::time_point deadline, bool* timed_out);
  // Reads until buffer_ holds a CRLF-terminated line no longer than `cap`; its length or npos.
  std::size_t Line(std::size_t cap, ByteStream::Clock::time_point deadline, bool* timed_out,
                   bool* too_long);
  Outcome ReadChunked(ByteStream::Clock::time_point deadline, std::string* body);

  ByteStream& stream_;
  HttpLimits limits_;
  std::string buffer_;
};

// Inflates a gzip or zlib body into at most `cap` bytes. nullopt: malformed;
// `too_large` set: the output would exceed `cap`.
std::optional<std::string> Inflate(const std::string& compressed, std::size_t cap, bool* too_large);

}  // namespace nimbus::net
