// Win32 stand-in: Winsock calls mapped onto POSIX sockets and poll(2).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "winsock2.h"

namespace {

// Passes Winsock calls to the POSIX functions of the same kind, with a SOCKET simply holding a
// file descriptor. Failures leave their cause in errno, and WSAGetLastError translates it on
// demand, so it must be called before anything else changes errno. Startup and cleanup keep a
// mutex-guarded count, which the socket calls themselves do not check.
struct WinsockState {
  std::mutex mutex;
  int startups = 0;
};

WinsockState& State() {
  static WinsockState* state = new WinsockState();  // never destroyed: used at exit
  return *state;
}

int Fd(SOCKET socket) { return static_cast<int>(socket); }

// Non-negative results pass through unchanged, so byte counts from send and recv survive.
int Result(int posix_result) { return posix_result < 0 ? SOCKET_ERROR : posix_result; }

// A failed query counts as blocking; accept4 then reports the bad descriptor itself.
bool IsNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

}  // namespace

int WINAPI WSAStartup(WORD version_requested, LPWSADATA data) {
  // The low byte is the major version, so a request for major 0 fails and is not counted.
  if ((version_requested & 0xFF) == 0) return WSAVERNOTSUPPORTED;
  if (data != nullptr) {
    std::memset(data, 0, sizeof *data);
    // Major 2 or higher is answered with 2.2, while a request for 1.1 gets 1.1 back.
    data->wVersion = (version_requested & 0xFF) >= 2 ? MAKEWORD(2, 2) : version_requested;
    data->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(data->szDescription, "POSIX sockets");
    std::strcpy(data->szSystemStatus, "Running");
  }
  WinsockState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  ++state.startups;
  return 0;
}

int WINAPI WSACleanup() {
  WinsockState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // The count can't drop below zero; an unmatched cleanup is an error.
  if (state.startups == 0) {
    errno = ENXIO;  // read back as WSANOTINITIALISED
    return SOCKET_ERROR;
  }
  --state.startups;
  return 0;
}

// Reads errno without clearing it, so repeated calls give the same answer until something changes
// errno.
int WINAPI WSAGetLastError() {
  switch (errno) {
    case 0: return 0;
    case ENXIO: return WSANOTINITIALISED;  // only WSACleanup sets it
    case EINTR: return WSAEINTR;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN:
    // A non-blocking connect in progress sets EINPROGRESS on POSIX, where Winsock callers expect
    // WSAEWOULDBLOCK.
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    // EINVAL itself lands here, along with errno values that have no case above.
    default: return WSAEINVAL;
  }
}

int WINAPI bind(SOCKET socket, const sockaddr* address, int address_length) {
  return Result(::bind(Fd(socket), address, static_cast<socklen_t>(address_length)));
}

int WINAPI listen(SOCKET socket, int backlog) { return Result(::listen(Fd(socket), backlog)); }

SOCKET WINAPI accept(SOCKET socket, sockaddr* address, int* address_length) {
  socklen_t length = address_length != nullptr ? static_cast<socklen_t>(*address_length) : 0;
  // Winsock sockets inherit non-blocking mode from the listener but Linux ones don't, so it is
  // copied by hand. SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
  const int flags = SOCK_CLOEXEC | (IsNonBlocking(Fd(socket)) ? SOCK_NONBLOCK : 0);
  const int fd = ::accept4(Fd(socket), address, address_length != nullptr ? &length : nullptr, flags);
  if (fd < 0) return INVALID_SOCKET;
  // Written after success, so a failed accept leaves the caller's length unchanged.
  if (address_length != nullptr) *address_length = static_cast<int>(length);
  return static_cast<SOCKET>(fd);
}

int WINAPI getsockname(SOCKET socket, sockaddr* address, int* address_length) {
  if (address_length == nullptr) {
    // Set by hand because no system call ran; WSAGetLastError turns it into WSAEFAULT.
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  socklen_t length = static_cast<socklen_t>(*address_length);
  if (::getsockname(Fd(socket), address, &length) != 0) return SOCKET_ERROR;
  *address_length = static_cast<int>(length);
  return 0;
}

int WINAPI connect(SOCKET socket, const sockaddr* address, int address_length) {
  return Result(::connect(Fd(socket), address, static_cast<socklen_t>(address_length)));
}

int WINAPI recv(SOCKET socket, char* buffer, int length, int flags) {
  // Without this check, a negative length would turn into a huge size_t.
  if (length < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  return Result(static_cast<int>(::recv(Fd(socket), static_cast<void*>(buffer), static_cast<std::size_t>(length), flags)));
}

int WINAPI send(SOCKET socket, const char* data, int length, int flags) {
  if (length < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE, reported as WSAECONNRESET, instead
  // of raising SIGPIPE, which ends the process by default.
  return Result(static_cast<int>(
      ::send(Fd(socket), static_cast<const void*>(data), static_cast<std::size_t>(length), flags | MSG_NOSIGNAL)));
}

int WINAPI sendto(SOCKET socket, const char* data, int length, int flags, const sockaddr* to,
                  int to_length) {
  if (length < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  return Result(static_cast<int>(::sendto(Fd(socket), static_cast<const void*>(data), static_cast<std::size_t>(length),
                                          flags | MSG_NOSIGNAL, to,
                                          static_cast<socklen_t>(to_length))));
}

// No mapping is needed for the direction: Winsock and POSIX both use 0 for receive, 1 for send and
// 2 for both.
int WINAPI shutdown(SOCKET socket, int how) { return Result(::shutdown(Fd(socket), how)); }

int WINAPI closesocket(SOCKET socket) { return Result(::close(Fd(socket))); }

int WINAPI ioctlsocket(SOCKET socket, long command, u_long* argument) {
  if (command != static_cast<long>(FIONBIO) || argument == nullptr) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  // The current flags are read first so that changing O_NONBLOCK keeps the others.
  const int flags = fcntl(Fd(socket), F_GETFL);
  if (flags < 0) return SOCKET_ERROR;
  const int wanted = *argument != 0 ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  return Result(fcntl(Fd(socket), F_SETFL, wanted));
}

// Translates the entries into a separate pollfd array, polls, then translates the answers back.
// The result is the number of entries with events, or 0 on timeout.
int WINAPI WSAPoll(LPWSAPOLLFD fds, ULONG count, INT timeout_ms) {
  std::vector<pollfd> posix(count);
  for (ULONG i = 0; i < count; ++i) {
    const SHORT events = fds[i].events;
    // Priority data is refused for the whole call, before polling and before any revents is
    // written.
    if ((events & POLLPRI) != 0) {
      errno = EINVAL;
      return SOCKET_ERROR;
    }
    posix[i].fd = Fd(fds[i].fd);
    posix[i].events = static_cast<short>(((events & (POLLRDNORM | POLLIN)) != 0 ? POLLIN : 0) |
                                         ((events & (POLLWRNORM | POLLOUT)) != 0 ? POLLOUT : 0));
  }
  int ready;
  do {
    ready = ::poll(posix.data(), count, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return SOCKET_ERROR;
  for (ULONG i = 0; i < count; ++i) {
    const short got = posix[i].revents;
    // Readiness comes back as POLLRDNORM and POLLWRNORM whichever names were requested. Hang-up,
    // error and invalid-descriptor bits are passed on even though nobody asked for them.
    fds[i].revents = static_cast<SHORT>(((got & POLLIN) != 0 ? POLLRDNORM : 0) |
                                        ((got & POLLOUT) != 0 ? POLLWRNORM : 0) |
                                        (got & (POLLHUP | POLLERR | POLLNVAL)));
  }
  return ready;
}

namespace win32_stub {

int WinsockStartupCountForTesting() {
  WinsockState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.startups;
}

}  // namespace win32_stub
