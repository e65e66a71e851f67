// Test helper: the few socket calls the raw test server makes, over POSIX sockets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

namespace velmora::testing {

using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
using SocketLength = socklen_t;

inline bool StartSockets() { return true; }
inline void CloseSocket(NativeSocket socket) { ::close(socket); }
inline void EndSending(NativeSocket socket) { ::shutdown(socket, SHUT_WR); }
// True when the socket is readable (or a connection waits) within `timeout_ms`.
inline bool WaitReadable(NativeSocket socket, int timeout_ms) {
  pollfd readable{socket, POLLIN, 0};
  return ::poll(&readable, 1, timeout_ms) > 0;
}
// Bytes sent, or <= 0 on failure; a closed peer never raises a signal.
inline long SendSome(NativeSocket socket, const char* data, std::size_t size) {
  return static_cast<long>(::send(socket, data, size, MSG_NOSIGNAL));
}
inline long ReceiveSome(NativeSocket socket, char* buffer, std::size_t size) {
  return static_cast<long>(::recv(socket, buffer, size, 0));
}

}  // namespace velmora::testing
