// One connected, non-blocking Winsock socket as a ByteStream whose waits also end on a wake socket.
#pragma once

#include <winsock2.h>

#include <cstddef>

#include "nimbus/net/byte_stream.h"
#include "nimbus/net/winsock_socket.h"

namespace nimbus::net {

enum class SocketWait { kReady, kTimedOut, kWoken, kFailed };

// Blocks until `socket` reports one of `events` (POLLRDNORM, POLLWRNORM; hang-up and errors
// count as ready), `wake` is readable (kWoken, checked first), or `deadline` passes. One WSAPoll
// at a time, never past the deadline. Any thread.
SocketWait WaitForSocket(SOCKET socket, SHORT events, SOCKET wake,
                         ByteStream::Clock::time_point deadline);

// Owns the connection; borrows `wake`, which must outlive it. Read and Write belong to one
// thread. Once `wake` is readable every wait ends at once: Read gives kFailed, Write false.
class WinsockStream final : public ByteStream {
 public:
  // `connection` must already be non-blocking.
  WinsockStream(WinsockSocket connection, SOCKET wake)
      : connection_(std::move(connection)), wake_(wake) {}

  long Read(char* buffer, std::size_t size, Clock::time_point deadline) override;
  bool Write(const char* data, std::size_t size, Clock::time_point deadline) override;

  // Ends our sending side, then reads and drops what the peer still sends until it closes,
  // `max_bytes` have come, `deadline` passes or a wake: closing with unread bytes would reset the
  // connection and could cost the peer the reply it has not read yet. Best effort.
  void FinishAndDrain(std::size_t max_bytes, Clock::time_point deadline);

 private:
  WinsockSocket connection_;
  SOCKET wake_;
};

}  // namespace nimbus::net
