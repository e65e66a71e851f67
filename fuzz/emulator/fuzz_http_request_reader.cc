// Fuzzes the identity emulator's HTTP request reader: request lines, header
// fields, Content-Length and chunked framing, gzip and deflate bodies, pipelining.
//
// Input: the bytes a client sends. The first byte sets how many bytes each read
// hands over (1 to 256), so requests arrive split at every place.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/identity_emulator/http_request_reader.h"

namespace {

using velmora::emulator::ByteStream;
using velmora::emulator::HttpLimits;
using velmora::emulator::HttpRequest;
using velmora::emulator::HttpRequestReader;

class InputStream final : public ByteStream {
 public:
  InputStream(const uint8_t* data, size_t size, size_t step) : data_(data), size_(size), step_(step) {}
  long Read(char* buffer, std::size_t size, Clock::time_point) override {
    if (offset_ == size_) return kClosed;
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
  std::size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  InputStream stream(data + 1, size - 1, static_cast<std::size_t>(data[0]) + 1);
  // Small caps, so inputs of a few KiB reach every limit.
  HttpLimits limits;
  limits.max_header_bytes = 1024;
  limits.max_headers = 16;
  limits.max_body_bytes = 2048;
  HttpRequestReader reader(stream, limits);
  const auto forever = ByteStream::Clock::now() + std::chrono::hours(1);
  for (int i = 0; i < 64; ++i) {
    HttpRequest request;
    if (reader.Read(forever, std::chrono::hours(1), &request) != HttpRequestReader::Outcome::kRequest) break;
    if (request.body.size() > limits.max_body_bytes) __builtin_trap();
    (void)request.Param("key");
  }
  return 0;
}
