// Test helper: the few socket calls the raw test server makes, over Winsock.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <mutex>

namespace velmora::testing {

using NativeSocket = SOCKET;
inline constexpr NativeSocket kNoSocket = INVALID_SOCKET;
using SocketLength = int;

// Winsock is started once for the process and left running until it ends.
inline bool StartSockets() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}
inline void CloseSocket(NativeSocket socket) { ::closesocket(socket); }
inline void EndSending(NativeSocket socket) { ::shutdown(socket, SD_SEND); }
// True when the socket is readable (or a connection waits) within `timeout_ms`.
inline bool WaitReadable(NativeSocket socket, int timeout_ms) {
  WSAPOLLFD readable{socket, POLLRDNORM, 0};
  return ::WSAPoll(&readable, 1, timeout_ms) > 0;
}
inline long SendSome(NativeSocket socket, const char* data, std::size_t size) {
  return ::send(socket, data, static_cast<int>(size), 0);
}
inline long ReceiveSome(NativeSocket socket, char* buffer, std::size_t size) {
  return ::recv(socket, buffer, static_cast<int>(size), 0);
}

}  // namespace velmora::testing
