// Test fixture: a connected pair of loopback TCP sockets, and a socket that never becomes
// readable, made with the Winsock calls (the stand-in on Linux, the system under Wine).
#pragma once

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <gtest/gtest.h>

#include "nimbus/net/winsock_socket.h"

namespace nimbus::net::testing {

// Holds one Winsock use for the test's sockets.
class WinsockForTest {
 public:
  WinsockForTest() {
    WSADATA data;
    EXPECT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  ~WinsockForTest() { ::WSACleanup(); }
  WinsockForTest(const WinsockForTest&) = delete;
  WinsockForTest& operator=(const WinsockForTest&) = delete;
};

struct LoopbackPair {
  WinsockSocket server;  // non-blocking
  WinsockSocket client;  // blocking
};

inline LoopbackPair ConnectLoopbackPair() {
  WinsockSocket listening(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  int length = sizeof address;
  EXPECT_TRUE(listening.valid());
  EXPECT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(listening.get(), 1), 0);
  EXPECT_EQ(::getsockname(listening.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  LoopbackPair pair;
  pair.client = WinsockSocket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  EXPECT_EQ(::connect(pair.client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  length = sizeof address;
  pair.server = WinsockSocket(::accept(listening.get(), reinterpret_cast<sockaddr*>(&address), &length));
  EXPECT_TRUE(pair.server.valid());
  u_long on = 1;
  EXPECT_EQ(::ioctlsocket(pair.server.get(), FIONBIO, &on), 0);
  return pair;
}

// A bound UDP socket nobody sends to: a wake socket that never wakes.
inline WinsockSocket QuietSocket() {
  WinsockSocket quiet(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  EXPECT_EQ(::bind(quiet.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return quiet;
}

}  // namespace nimbus::net::testing
