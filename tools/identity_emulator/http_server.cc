// Accepting, per-connection threads, request deadlines and replies.
#include "tools/identity_emulator/http_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "tools/identity_emulator/socket_stream.h"

namespace velmora::emulator {

using nimbus::net::ByteStream;
using nimbus::net::HttpRequest;
using nimbus::net::HttpRequestReader;

namespace {

using Clock = ByteStream::Clock;

// Linger stops at whichever bound comes first, this amount or the time below, so a client that
// keeps sending cannot hold its thread.
constexpr std::size_t kMaxLingerBytes = 32 * 1024 * 1024;
constexpr std::chrono::seconds kLinger{1};

// Statuses whose replies end with their head.
bool Bodiless(int status) { return status < 200 || status == 204 || status == 304; }

std::string Head(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                 const std::string& content_type, std::size_t length, bool keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  if (!Bodiless(status)) {
    head += "Content-Type: " + content_type + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return head;
}

// Head and body go out as two writes: a large body is never copied to sit beside its head.
bool WriteResponse(ByteStream& stream, const HttpRequest& request, const HttpResponse& response,
                   bool keep_alive, Clock::time_point deadline) {
  const bool streamed = response.streamed_bytes > 0;
  const std::size_t length = streamed ? response.streamed_bytes : response.body.size();
  const std::string head = Head(response.status, response.headers, response.content_type, length, keep_alive);
  if (!stream.Write(head.data(), head.size(), deadline)) return false;
  if (request.method == "HEAD" || Bodiless(response.status)) return true;
  if (!streamed) return stream.Write(response.body.data(), response.body.size(), deadline);
  for (std::size_t offset = 0; offset < length;) {
    const std::string chunk =
        response.stream(offset, std::min<std::size_t>(length - offset, 64 * 1024));
    if (chunk.empty() || !stream.Write(chunk.data(), chunk.size(), deadline)) return false;
    offset += chunk.size();
  }
  return true;
}

// Ends sending, then reads and drops what the client still sends, so closing
// does not reset the connection before the client has read the error reply.
void Linger(SocketStream& stream) {
  stream.ShutdownWrite();
  const auto deadline = Clock::now() + kLinger;
  char sink[16 * 1024];
  for (std::size_t dropped = 0; dropped < kMaxLingerBytes;) {
    const long n = stream.Read(sink, sizeof sink, deadline);
    if (n <= 0) return;
    dropped += static_cast<std::size_t>(n);
  }
}

// Asks for the numeric form, so no name lookup can delay the acceptor, which calls this while
// holding mutex_. An address that cannot be converted gives an empty string.
std::string PeerAddress(const sockaddr_storage& address, socklen_t length) {
  char host[NI_MAXHOST] = "";
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr,
                  0, NI_NUMERICHOST) != 0) {
    return "";
  }
  return host;
}

}  // namespace

// Only stores its arguments: descriptors and the TLS context are created in Listen, threads in
// Start and Accept.
HttpServer::HttpServer(HttpServerSettings settings, Handler handler, ErrorBody error_body)
    : settings_(std::move(settings)), handler_(std::move(handler)), error_body_(std::move(error_body)) {}

HttpServer::~HttpServer() {
  // Must come first: the acceptor polls both descriptors and the connection threads use the TLS
  // context, so everything has to be joined before these are released.
  Stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (tls_ != nullptr) SSL_CTX_free(tls_);
}

// A failure may leave the TLS context or the eventfd set; the destructor releases whatever exists.
std::string HttpServer::Listen(const std::string& host, int port, int* bound_port) {
  if (settings_.tls_cert_file.empty() != settings_.tls_key_file.empty()) {
    return "HTTPS needs both a certificate and a key file";
  }
  if (!settings_.tls_cert_file.empty()) {
    tls_ = SSL_CTX_new(TLS_server_method());
    if (tls_ == nullptr || SSL_CTX_set_min_proto_version(tls_, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(tls_, settings_.tls_cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, settings_.tls_key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(tls_) != 1) {
      return "cannot load the certificate or key";
    }
    // New connections take their mode from the context, so it is set before any is accepted. It
    // lets SSL_write return after part of the data and be retried from a different buffer address.
    SSL_CTX_set_mode(tls_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  }
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return std::string("eventfd: ") + std::strerror(errno);

  const std::string where = host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return "cannot bind " + where + ": unknown address";
  }
  std::string error = "cannot bind " + where;
  // Tries the resolved addresses in turn and keeps the first that binds and listens; the reasons
  // of failed ones are appended to the error text.
  for (const addrinfo* a = found; a != nullptr && listen_fd_ < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // Not SO_REUSEPORT: a second emulator must not silently share a busy port.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, settings_.listen_backlog) == 0) {
      listen_fd_ = fd;
    } else {
      error += std::string(": ") + std::strerror(errno);
      ::close(fd);
    }
  }
  freeaddrinfo(found);
  if (listen_fd_ < 0) return error;
  // Asks the socket for its port, since with port 0 the system has just picked one.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &length);
  *bound_port = bound.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                    : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
  return "";
}

void HttpServer::Start() {
  acceptor_ = std::thread([this] { Accept(); });
}

void HttpServer::Stop() {
  {
    // The flag and the shutdowns share one lock with Accept, so a new connection is either in the
    // list and shut down here, or is closed by Accept when it sees the flag. The lock must be
    // released before the joins below, because Serve needs it to finish.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Connection& c : connections_) {
      // Wakes a thread blocked on its socket without closing the descriptor, which still belongs
      // to that thread.
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
  }
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    // Nothing reads the eventfd, so it stays readable and ends the acceptor's poll however late
    // that starts.
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor is gone, so the list no longer grows.
  for (Connection& c : connections_) {
    if (c.thread.joinable()) c.thread.join();
  }
  connections_.clear();
}

void HttpServer::SetBusy(Connection* connection, bool busy) {
  std::lock_guard lock(mutex_);
  connection->busy = busy;
  if (!busy) connection->since = Clock::now();
}

bool HttpServer::StopRequested() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void HttpServer::Accept() {
  for (;;) {
    pollfd entries[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0 && errno != EINTR) return;
    if (entries[1].revents != 0) return;
    if (entries[0].revents == 0) continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: back off instead of spinning on the ready socket.
      if (errno == EMFILE || errno == ENFILE) ::poll(&entries[1], 1, 100);
      continue;
    }
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    std::size_t serving = 0;
    Connection* oldest_unfinished = nullptr;
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (!it->done) {
        if (!it->evicted) {
          ++serving;
          if (!it->busy && (oldest_unfinished == nullptr || it->since < oldest_unfinished->since)) {
            oldest_unfinished = &*it;
          }
        }
        ++it;
        continue;
      }
      it->thread.join();  // it has left the lock for good
      it = connections_.erase(it);
    }
    if (serving >= settings_.max_connections && oldest_unfinished != nullptr) {
      // Clients that have not sent a whole request must not keep newcomers out:
      // the one waiting longest gives up its place (its thread sees the socket end).
      ::shutdown(oldest_unfinished->fd, SHUT_RDWR);
      oldest_unfinished->evicted = true;
      --serving;
    }
    if (serving >= settings_.max_connections) {
      Refuse(fd);
      continue;
    }
    Connection& connection = connections_.emplace_back();
    connection.fd = fd;
    connection.since = Clock::now();
    try {
      std::function<void()> run = [this, c = &connection, peer = PeerAddress(address, length)] {
        Serve(c, peer);
      };
      connection.thread = settings_.start_thread ? settings_.start_thread(std::move(run))
                                                 : std::thread(std::move(run));
    } catch (const std::system_error&) {
      // Out of threads: this client is turned away, the server goes on.
      connections_.pop_back();
      Refuse(fd);
    }
  }
}

void HttpServer::Refuse(int fd) {
  // On the TLS port a plaintext reply would be noise to the client: it only sees the close.
  if (tls_ == nullptr) {
    const std::string body = error_body_(503);
    const std::string reply = Head(503, {}, "application/json", body.size(), false) + body;
    [[maybe_unused]] const ssize_t n = ::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  ::close(fd);
}

void HttpServer::Serve(Connection* connection, std::string peer) {
  // TLS writes to a closed peer raise SIGPIPE; a blocked one stays with this thread.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  int fd;
  {
    std::lock_guard lock(mutex_);
    fd = connection->fd;
  }
  std::unique_ptr<SocketStream> stream = SocketStream::Wrap(fd, tls_);
  const auto handshake = std::min(settings_.handshake_timeout, settings_.request_timeout);
  if (stream != nullptr && stream->Handshake(Clock::now() + handshake)) {
    HttpRequestReader reader(*stream, settings_.limits);
    while (!StopRequested()) {
      HttpRequest request;
      const HttpRequestReader::Outcome outcome =
          reader.Read(Clock::now() + settings_.idle_timeout, settings_.request_timeout, &request);
      SetBusy(connection, outcome == HttpRequestReader::Outcome::kRequest);
      if (outcome == HttpRequestReader::Outcome::kClosed) break;
      if (outcome != HttpRequestReader::Outcome::kRequest) {
        HttpResponse response;
        response.status = nimbus::net::RefusalStatus(outcome);
        response.body = error_body_(response.status);
        if (WriteResponse(*stream, request, response, false,
                          Clock::now() + settings_.write_timeout)) {
          Linger(*stream);
        }
        break;
      }
      HttpResponse response;
      handler_(request, peer, &response);
      const bool keep_alive = request.keep_alive && !StopRequested();
      if (!WriteResponse(*stream, request, response, keep_alive,
                         Clock::now() + settings_.write_timeout) ||
          !keep_alive) {
        break;
      }
      SetBusy(connection, false);
    }
  }
  {
    std::lock_guard lock(mutex_);
    connection->fd = -1;
    connection->done = true;
  }
  if (stream == nullptr) ::close(fd);
  // The stream closes the socket as it goes.
}

}  // namespace velmora::emulator
