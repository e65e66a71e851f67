// One accepted connection as a ByteStream, in plain TCP or TLS.
#pragma once

#include <memory>
#include <string>

#include "nimbus/net/byte_stream.h"

struct ssl_st;
struct ssl_ctx_st;

namespace velmora::emulator {

// Owns the socket (and the TLS session). Read and Write belong to one thread;
// the socket is non-blocking and every wait is a poll bounded by the deadline.
class SocketStream final : public nimbus::net::ByteStream {
 public:
  // Takes `fd`, already connected; `tls` null: plain TCP. Returns null, leaving
  // `fd` open and the caller's, when the socket cannot be set up.
  static std::unique_ptr<SocketStream> Wrap(int fd, ssl_ctx_st* tls);
  ~SocketStream() override;
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  // The TLS handshake (true at once for plain TCP); false when it fails or does
  // not finish before `deadline`.
  [[nodiscard]] bool Handshake(Clock::time_point deadline);
  // Ends our sending side (a TLS close notice first); reads still work. Best effort.
  void ShutdownWrite();
  long Read(char* buffer, std::size_t size, Clock::time_point deadline) override;
  bool Write(const char* data, std::size_t size, Clock::time_point deadline) override;

 private:
  SocketStream(int fd, ssl_st* ssl) : fd_(fd), ssl_(ssl) {}
  // Polls for `events` until `deadline`; false when it passed.
  bool Wait(short events, Clock::time_point deadline) const;

  int fd_;
  ssl_st* ssl_;
};

}  // namespace velmora::emulator
