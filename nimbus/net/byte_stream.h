// A bidirectional byte stream with deadlines: a socket, a TLS session or a buffer.
#pragma once

#include <chrono>
#include <cstddef>

namespace nimbus::net {

// Read and Write block the calling thread until data moves, the peer closes,
// the stream is shut down or `deadline` passes; never past the deadline.
class ByteStream {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr long kClosed = 0;
  static constexpr long kFailed = -1;
  static constexpr long kTimedOut = -2;

  virtual ~ByteStream() = default;
  // Up to `size` bytes into `buffer`: the count read (> 0), kClosed at the peer's
  // end of stream, kTimedOut when nothing came before `deadline`, else kFailed.
  [[nodiscard]] virtual long Read(char* buffer, std::size_t size, Clock::time_point deadline) = 0;
  // All `size` bytes, or false (failure, close or deadline).
  [[nodiscard]] virtual bool Write(const char* data, std::size_t size,
                                   Clock::time_point deadline) = 0;
};

}  // namespace nimbus::net
