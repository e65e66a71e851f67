// Non-blocking Winsock reads and writes, each wait one WSAPoll bounded by the deadline.
#include "nimbus/net/winsock_stream.h"

#include <algorithm>
#include <chrono>
#include <climits>

namespace nimbus::net {
namespace {

using Clock = ByteStream::Clock;

// One call moves at most this much: Winsock counts in int.
constexpr std::size_t kMaxTransfer = 64 * 1024;

}  // namespace

SocketWait WaitForSocket(SOCKET socket, SHORT events, SOCKET wake, Clock::time_point deadline) {
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return SocketWait::kTimedOut;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    WSAPOLLFD fds[2] = {{wake, POLLRDNORM, 0}, {socket, events, 0}};
    const int ready = ::WSAPoll(fds, 2, static_cast<INT>(std::min<long long>(left, INT_MAX)));
    if (ready == SOCKET_ERROR) return SocketWait::kFailed;
    if (fds[0].revents != 0) return SocketWait::kWoken;
    if (fds[1].revents != 0) return SocketWait::kReady;
    // Nothing yet: the timeout was rounded, or the wait ended early; the loop checks the clock.
  }
}

long WinsockStream::Read(char* buffer, std::size_t size, Clock::time_point deadline) {
  for (;;) {
    const int got = ::recv(connection_.get(), buffer, static_cast<int>(std::min(size, kMaxTransfer)), 0);
    if (got > 0) return got;
    if (got == 0) return kClosed;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return kFailed;
    switch (WaitForSocket(connection_.get(), POLLRDNORM, wake_, deadline)) {
      case SocketWait::kReady: continue;
      case SocketWait::kTimedOut: return kTimedOut;
      case SocketWait::kWoken:
      case SocketWait::kFailed: return kFailed;
    }
  }
}

bool WinsockStream::Write(const char* data, std::size_t size, Clock::time_point deadline) {
  for (std::size_t sent = 0; sent < size;) {
    const int put = ::send(connection_.get(), data + sent,
                           static_cast<int>(std::min(size - sent, kMaxTransfer)), 0);
    if (put > 0) {
      sent += static_cast<std::size_t>(put);
      continue;
    }
    if (put == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK) return false;
    if (WaitForSocket(connection_.get(), POLLWRNORM, wake_, deadline) != SocketWait::kReady) {
      return false;
    }
  }
  return true;
}

void WinsockStream::FinishAndDrain(std::size_t max_bytes, Clock::time_point deadline) {
  if (::shutdown(connection_.get(), SD_SEND) == SOCKET_ERROR) return;
  char scratch[4096];
  for (std::size_t dropped = 0; dropped < max_bytes;) {
    const long got = Read(scratch, sizeof scratch, deadline);
    if (got <= 0) return;
    dropped += static_cast<std::size_t>(got);
  }
}

}  // namespace nimbus::net
