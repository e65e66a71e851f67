// One Winsock socket, closed when its holder goes.
#pragma once

#include <winsock2.h>

#include <utility>

namespace nimbus::net {

// Owns one socket (or none). Move-only; not thread-safe.
class WinsockSocket {
 public:
  WinsockSocket() = default;
  explicit WinsockSocket(SOCKET socket) : socket_(socket) {}
  ~WinsockSocket() { Reset(); }
  WinsockSocket(WinsockSocket&& other) noexcept : socket_(other.Release()) {}
  WinsockSocket& operator=(WinsockSocket&& other) noexcept {
    if (this != &other) {
      Reset();
      socket_ = other.Release();
    }
    return *this;
  }
  WinsockSocket(const WinsockSocket&) = delete;
  WinsockSocket& operator=(const WinsockSocket&) = delete;

  bool valid() const { return socket_ != INVALID_SOCKET; }
  SOCKET get() const { return socket_; }
  SOCKET Release() { return std::exchange(socket_, INVALID_SOCKET); }
  void Reset() {
    if (valid()) ::closesocket(Release());
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

}  // namespace nimbus::net
