// Win32 stand-in: the Winsock calls the loopback listener makes, over POSIX sockets.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "win32_types.h"

// A SOCKET holds the POSIX descriptor. `socket` itself is the POSIX call (the signatures agree);
// -1 converts to INVALID_SOCKET. The calls below take a SOCKET, so they are chosen over the
// POSIX ones of the same name wherever a SOCKET is passed.
using SOCKET = UINT_PTR;
#define INVALID_SOCKET (static_cast<SOCKET>(~static_cast<SOCKET>(0)))
#define SOCKET_ERROR (-1)

#define MAKEWORD(low, high) \
  (static_cast<WORD>((static_cast<BYTE>(low)) | (static_cast<WORD>(static_cast<BYTE>(high)) << 8)))

#define SD_RECEIVE SHUT_RD
#define SD_SEND SHUT_WR
#define SD_BOTH SHUT_RDWR

// Error codes (WSAGetLastError, and WSAStartup's result).
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAENOTSOCK 10038
#define WSAEMSGSIZE 10040
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
};
using LPWSADATA = WSADATA*;

// Reference-counted, as on Windows: each success needs one WSACleanup. Returns 0, or
// WSAVERNOTSUPPORTED for a major version of 0 (the count is then unchanged). Offers 2.2.
// Unlike Windows, the socket calls work without it; tests check the pairing through
// win32_stub::WinsockStartupCountForTesting.
int WINAPI WSAStartup(WORD version_requested, LPWSADATA data);
// 0, or SOCKET_ERROR with WSANOTINITIALISED when the count is already 0.
int WINAPI WSACleanup();

// The calling thread's error of the last failed socket call: errno translated (EAGAIN and
// EINPROGRESS -> WSAEWOULDBLOCK, EBADF -> WSAENOTSOCK, EPIPE -> WSAECONNRESET, others by
// name; 0 after no failure; anything without a Winsock name -> WSAEINVAL).
int WINAPI WSAGetLastError();

int WINAPI bind(SOCKET socket, const sockaddr* address, int address_length);
int WINAPI listen(SOCKET socket, int backlog);
// As on Windows (unlike POSIX), the new socket inherits the listening socket's non-blocking mode.
SOCKET WINAPI accept(SOCKET socket, sockaddr* address, int* address_length);
int WINAPI getsockname(SOCKET socket, sockaddr* address, int* address_length);
int WINAPI connect(SOCKET socket, const sockaddr* address, int address_length);
// recv/send/sendto: the byte count or SOCKET_ERROR. A send to a closed peer fails with
// WSAECONNRESET and raises no signal.
int WINAPI recv(SOCKET socket, char* buffer, int length, int flags);
int WINAPI send(SOCKET socket, const char* data, int length, int flags);
int WINAPI sendto(SOCKET socket, const char* data, int length, int flags, const sockaddr* to,
                  int to_length);
// how: SD_RECEIVE, SD_SEND or SD_BOTH.
int WINAPI shutdown(SOCKET socket, int how);
int WINAPI closesocket(SOCKET socket);

// Only FIONBIO (*argument non-zero: non-blocking; u_long is the C library's, 64 bits here); other commands fail with WSAEINVAL.
int WINAPI ioctlsocket(SOCKET socket, long command, u_long* argument);

struct WSAPOLLFD {
  SOCKET fd;
  SHORT events;
  SHORT revents;
};
using LPWSAPOLLFD = WSAPOLLFD*;

// poll(2) over the descriptors: events POLLRDNORM and POLLWRNORM (POLLIN and POLLOUT are taken
// as those); POLLPRI, which Windows refuses, fails with WSAEINVAL. revents reports POLLRDNORM,
// POLLWRNORM, POLLHUP, POLLERR and POLLNVAL. Returns the number of ready entries, 0 on timeout
// (milliseconds; negative: no limit), or SOCKET_ERROR.
int WINAPI WSAPoll(LPWSAPOLLFD fds, ULONG count, INT timeout_ms);

namespace win32_stub {
// WSAStartup successes not yet matched by WSACleanup, for the whole process. Thread-safe.
int WinsockStartupCountForTesting();
}  // namespace win32_stub
