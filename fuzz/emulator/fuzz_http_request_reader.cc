// Fuzzes the shared HTTP request reader: request lines, header
// fields, Content-Length and chunked framing, gzip and deflate bodies, pipelining.
//
// Input: the bytes a client sends after one control byte. Its low six bits set
// how many bytes each read hands over (1 to 64), so requests arrive split at
// every place; 0x40: the client stalls at the end of the input (reads time out)
// instead of closing; 0x80: the request deadline has passed once the first byte
// is in, so every later read meets it while data still flows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "nimbus/net/http_request_reader.h"

namespace {

using nimbus::net::ByteStream;
using nimbus::net::HttpLimits;
using nimbus::net::HttpRequest;
using nimbus::net::HttpRequestReader;

class InputStream final : public ByteStream {
 public:
  InputStream(const uint8_t* data, size_t size, size_t step, bool stalls)
      : data_(data), size_(size), step_(step), stalls_(stalls) {}
  long Read(char* buffer, std::size_t size, Clock::time_point) override {
    if (offset_ == size_) return stalls_ ? kTimedOut : kClosed;
    const std::size_t n = std::min({size, step_, size_ - offset_});
    std::copy_n(data_ + offset_, n, buffer);
    offset_ += n;
    return static_cast<long>(n);
  }
  bool Write(const char*, std::size_t, Clock::time_point) override { return true; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t step_;
  bool stalls_;
  std::size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  InputStream stream(data + 1, size - 1, static_cast<std::size_t>(data[0] & 0x3F) + 1,
                     (data[0] & 0x40) != 0);
  const auto request_timeout = (data[0] & 0x80) != 0 ? ByteStream::Clock::duration::zero()
                                                      : ByteStream::Clock::duration(std::chrono::hours(1));
  // Small caps, so inputs of a few KiB reach every limit.
  HttpLimits limits;
  limits.max_header_bytes = 1024;
  limits.max_headers = 16;
  limits.max_body_bytes = 2048;
  HttpRequestReader reader(stream, limits);
  const auto forever = ByteStream::Clock::now() + std::chrono::hours(1);
  for (int i = 0; i < 64; ++i) {
    HttpRequest request;
    const HttpRequestReader::Outcome outcome = reader.Read(forever, request_timeout, &request);
    if (outcome != HttpRequestReader::Outcome::kRequest) break;
    if (request.body.size() > limits.max_body_bytes) __builtin_trap();
    (void)request.Param("key");
  }
  return 0;
}
