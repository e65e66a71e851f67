// Socket and TLS reads and writes bounded by deadlines.
#include "tools/identity_emulator/socket_stream.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace velmora::emulator {

// Moves bytes over one non-blocking socket, in plain TCP or through OpenSSL, and gives up once a
// deadline has passed. Read, Write and Handshake share one pattern: try the call, and if it would
// block, let Wait poll for the direction it needs and try again. A TLS stream needs Handshake
// before data flows. The stream takes over the descriptor only when Wrap succeeds; the failure
// paths free the TLS session but leave the descriptor open.
std::unique_ptr<SocketStream> SocketStream::Wrap(int fd, ssl_ctx_st* tls) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return nullptr;
  SSL* ssl = nullptr;
  if (tls != nullptr) {
    ssl = SSL_new(tls);
    if (ssl == nullptr) return nullptr;
    if (SSL_set_fd(ssl, fd) != 1) {
      SSL_free(ssl);
      return nullptr;
    }
  }
  return std::unique_ptr<SocketStream>(new SocketStream(fd, ssl));
}

bool SocketStream::Handshake(Clock::time_point deadline) {
  if (ssl_ == nullptr) return true;
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so an old entry left there could make
    // a mere "would block" look like a failure. The other TLS calls clear it for the same reason.
    ERR_clear_error();
    const int result = SSL_accept(ssl_);
    if (result == 1) return true;
    const int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_READ && Wait(POLLIN, deadline)) continue;
    if (error == SSL_ERROR_WANT_WRITE && Wait(POLLOUT, deadline)) continue;
    return false;
  }
}

void SocketStream::ShutdownWrite() {
  if (ssl_ != nullptr) {
    ERR_clear_error();
    // Must come before the socket's own shutdown, after which the close notice could no longer be
    // sent.
    SSL_shutdown(ssl_);
  }
  ::shutdown(fd_, SHUT_WR);
}

SocketStream::~SocketStream() {
  // SSL_set_fd attaches the descriptor without handing over its ownership, so SSL_free does not
  // close it and the close below is the only one.
  if (ssl_ != nullptr) SSL_free(ssl_);
  ::close(fd_);
}

bool SocketStream::Wait(short events, Clock::time_point deadline) const {
  for (;;) {
    // Rounds up: with 0.4 ms left, rounding down would give 0 and end the wait early. The time is
    // computed anew each round, so a signal does not extend the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd_, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the next call reports the error
  }
}

long SocketStream::Read(char* buffer, std::size_t size, Clock::time_point deadline) {
  const int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
  // Data that keeps arriving must not carry a reader past its deadline.
  if (Clock::now() >= deadline) return kTimedOut;
  for (;;) {
    if (ssl_ != nullptr) {
      ERR_clear_error();
      const int n = SSL_read(ssl_, buffer, chunk);
      if (n > 0) return n;
      const int error = SSL_get_error(ssl_, n);
      if (error == SSL_ERROR_ZERO_RETURN) return kClosed;
      const short wanted = error == SSL_ERROR_WANT_READ ? POLLIN
                           : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
      if (wanted == 0) return kFailed;
      if (!Wait(wanted, deadline)) return kTimedOut;
      continue;
    }
    const ssize_t n = ::recv(fd_, buffer, static_cast<std::size_t>(chunk), 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return kFailed;
    if (!Wait(POLLIN, deadline)) return kTimedOut;
  }
}

bool SocketStream::Write(const char* data, std::size_t size, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    const int chunk = static_cast<int>(std::min<std::size_t>(size - done, INT_MAX));
    if (ssl_ != nullptr) {
      ERR_clear_error();
      // After a "would block" OpenSSL expects the same write again. done has not moved, so the
      // retry passes the same pointer and length.
      const int n = SSL_write(ssl_, data + done, chunk);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      const int error = SSL_get_error(ssl_, n);
      const short wanted = error == SSL_ERROR_WANT_READ ? POLLIN
                           : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
      if (wanted == 0 || !Wait(wanted, deadline)) return false;
      continue;
    }
    // Without MSG_NOSIGNAL, sending to a closed connection raises SIGPIPE, which ends the process
    // by default.
    const ssize_t n = ::send(fd_, data + done, static_cast<std::size_t>(chunk), MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Wait(POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

}  // namespace velmora::emulator
