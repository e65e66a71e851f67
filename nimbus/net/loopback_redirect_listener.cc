// The loopback listener: an accepting loop on the waiting thread, one short-lived thread per
// connection, and a self-connected UDP socket whose one datagram wakes every wait.
#include "nimbus/net/loopback_redirect_listener.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "nimbus/log/log.h"
#include "nimbus/net/http_request_reader.h"
#include "nimbus/net/http_status.h"
#include "nimbus/net/random_token.h"
#include "nimbus/net/winsock_socket.h"
#include "nimbus/net/winsock_stream.h"

namespace nimbus::net {
namespace {

using Clock = std::chrono::steady_clock;

// Runs a small one-shot HTTP server on the loopback address. Start builds the sockets and the
// secret path; Wait then accepts connections on the caller's thread and gives each one taken on a
// worker that runs Serve. Workers, Wait and Cancel meet in Impl: under its mutex they record a
// redirect or a cancellation and send one datagram to the wake socket, which ends the polling and
// the workers' own waits. Wait joins the workers before it reads the result, so none of them
// outlives the call.
constexpr char kLoopback[] = "127.0.0.1";
constexpr std::size_t kTokenBytes = 16;  // 128 bits
constexpr int kBacklog = 16;
// After a refusal the client's unread bytes are drained within these bounds.
constexpr std::size_t kMaxDrainBytes = 64 * 1024;
constexpr std::chrono::seconds kMaxDrainTime{1};

// Winsock is reference-counted by the system: each listener holds one use of it.
class WinsockUse {
 public:
  WinsockUse() {
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockUse() {
    // WSACleanup must balance a successful WSAStartup; after a failed one it would release a use
    // this object does not hold.
    if (started_) ::WSACleanup();
  }
  // A copy would call WSACleanup a second time for a single startup.
  WinsockUse(const WinsockUse&) = delete;
  WinsockUse& operator=(const WinsockUse&) = delete;
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

sockaddr_in LoopbackAddress(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, kLoopback, &address.sin_addr);
  return address;
}

// The socket's port after binding, or 0.
unsigned short BoundPort(SOCKET socket) {
  sockaddr_in address{};
  int length = sizeof address;
  // Zero can stand for failure because a bound socket never has port 0.
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == SOCKET_ERROR) return 0;
  return ntohs(address.sin_port);
}

bool MakeNonBlocking(SOCKET socket) {
  u_long on = 1;
  return ::ioctlsocket(socket, FIONBIO, &on) != SOCKET_ERROR;
}

// A socket bound to 127.0.0.1 on a port of the system's choosing, or an invalid one.
WinsockSocket BoundLoopbackSocket(int type, int protocol) {
  WinsockSocket socket(::socket(AF_INET, type, protocol));
  if (!socket.valid()) return socket;
#ifdef _WIN32
  // No other program may bind the same port and take the browser's request.
  const BOOL exclusive = TRUE;
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive) == SOCKET_ERROR) {
    return WinsockSocket();
  }
#endif
  // Port 0 asks the system for a free port, which callers then look up with BoundPort.
  const sockaddr_in address = LoopbackAddress(0);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
    return WinsockSocket();
  }
  return socket;
}

// `extra_headers` is pasted in as it is, so each header in it must bring its own CRLF, as "Allow:
// GET\r\n" does. Content-Length counts the bytes of `body`, not its characters.
std::string Reply(int status, const char* content_type, const std::string& body,
                  const char* extra_headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
         "\r\nContent-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer"
         "\r\nX-Content-Type-Options: nosniff\r\n" +
         extra_headers + "Connection: close\r\n\r\n" + body;
}

std::string Refusal(int status, const char* extra_headers = "") {
  return Reply(status, "text/plain; charset=utf-8", std::string(ReasonPhrase(status)) + "\n",
               extra_headers);
}

}  // namespace

// Start fills in the pages, limits, token, address and sockets before a second thread exists, so
// workers read them without a lock. The flags, the redirect target and the worker list change
// while threads run and need the mutex.
struct LoopbackRedirectListener::Impl {
  // Kept in a std::list because a running thread holds a reference to its Worker: list nodes stay
  // put when others are added, removed, spliced or swapped to another list.
  struct Worker {
    std::thread thread;
    bool done = false;  // under mutex
  };

  Pages pages;
  Limits limits;
  std::string token;
  std::string redirect_uri;

  WinsockUse winsock;  // declared before the sockets: ends after they are closed
  WinsockSocket listening;
  WinsockSocket wake;  // self-connected UDP: readable once woken, for good

  std::mutex mutex;
  bool waited = false;
  bool cancelled = false;
  bool woken = false;
  std::optional<std::string> redirect_target;
  std::list<Worker> workers;

  // Sends the one wake datagram. Call with `mutex` held.
  void WakeLocked() {
    // Serve, Cancel and Wait may each call this, in whatever order; just the first call sends.
    if (woken) return;
    woken = true;
    static constexpr char kByte = 'w';
    if (::send(wake.get(), &kByte, 1, 0) != 1) {
      LogError("Loopback redirect listener: the wake-up send failed (error %d)", ::WSAGetLastError());
    }
  }

  void Serve(WinsockStream& stream);
  void Accept();
  void JoinFinished();
  void JoinAll();
};

std::unique_ptr<LoopbackRedirectListener> LoopbackRedirectListener::Start(Pages pages, Limits limits) {
  // A return through `fail` destroys impl, which releases whatever sockets and Winsock use it had
  // gained by then.
  auto impl = std::make_unique<Impl>();
  impl->pages = std::move(pages);
  impl->limits = limits;
  const auto fail = [](const char* step, int error) {
    LogError("Loopback redirect listener: %s failed (error %d)", step, error);
    return nullptr;
  };
  if (!impl->winsock.started()) return fail("WSAStartup", 0);
  std::optional<std::string> token = RandomHexToken(kTokenBytes);
  if (!token) return fail("the random token", 0);
  impl->token = std::move(*token);

  impl->listening = BoundLoopbackSocket(SOCK_STREAM, IPPROTO_TCP);
  if (!impl->listening.valid()) return fail("binding 127.0.0.1", ::WSAGetLastError());
  const unsigned short port = BoundPort(impl->listening.get());
  // The listening socket must not block: Accept calls accept until there is nothing left, and a
  // blocking one would hang there, deaf to the deadline and to Cancel.
  if (port == 0 || ::listen(impl->listening.get(), kBacklog) == SOCKET_ERROR ||
      !MakeNonBlocking(impl->listening.get())) {
    return fail("listening", ::WSAGetLastError());
  }

  impl->wake = BoundLoopbackSocket(SOCK_DGRAM, IPPROTO_UDP);
  const unsigned short wake_port = impl->wake.valid() ? BoundPort(impl->wake.get()) : 0;
  // Connecting the UDP socket to its own address makes a plain send arrive at the same socket, and
  // keeps datagrams from other senders out, so they cannot end the wait.
  const sockaddr_in self = LoopbackAddress(wake_port);
  if (wake_port == 0 ||
      ::connect(impl->wake.get(), reinterpret_cast<const sockaddr*>(&self), sizeof self) == SOCKET_ERROR ||
      !MakeNonBlocking(impl->wake.get())) {
    return fail("the wake-up socket", ::WSAGetLastError());
  }

  impl->redirect_uri = "http://" + std::string(kLoopback) + ":" + std::to_string(port) + "/" + impl->token;
  // Uses new because the constructor is private and out of reach for make_unique.
  return std::unique_ptr<LoopbackRedirectListener>(new LoopbackRedirectListener(std::move(impl)));
}

std::unique_ptr<LoopbackRedirectListener> LoopbackRedirectListener::Start(Pages pages) {
  return Start(std::move(pages), Limits());
}

LoopbackRedirectListener::LoopbackRedirectListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here, where Impl is complete, as unique_ptr needs for deleting it.
LoopbackRedirectListener::~LoopbackRedirectListener() = default;

const std::string& LoopbackRedirectListener::redirect_uri() const { return impl_->redirect_uri; }

void LoopbackRedirectListener::Cancel() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Set before the wake under the same lock, so whoever wakes finds the reason. Before Wait, the
  // datagram stays pending and ends the first poll.
  impl_->cancelled = true;
  impl_->WakeLocked();
}

LoopbackRedirectListener::Outcome LoopbackRedirectListener::Wait(Clock::time_point deadline,
                                                                 std::string* target) {
  Impl& impl = *impl_;
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    if (impl.waited) return Outcome::kFailed;
    impl.waited = true;
  }
  bool failed = false;
  for (bool waiting = true; waiting;) {
    switch (WaitForSocket(impl.listening.get(), POLLRDNORM, impl.wake.get(), deadline)) {
      case SocketWait::kReady:
        // Collects ended threads before new ones start, so the list does not grow over a long
        // wait.
        impl.JoinFinished();
        impl.Accept();
        break;
      case SocketWait::kFailed:
        LogError("Loopback redirect listener: WSAPoll failed (error %d)", ::WSAGetLastError());
        failed = true;
        waiting = false;
        break;
      case SocketWait::kTimedOut:
      case SocketWait::kWoken:
        // A wake may mean a redirect or a cancellation; the state read after the join tells which.
        waiting = false;
        break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    impl.WakeLocked();  // every connection still served stops waiting
  }
  // The mutex must be free here, since workers lock it to record a redirect and to mark themselves
  // done.
  impl.JoinAll();
  std::lock_guard<std::mutex> lock(impl.mutex);
  // Cancellation is tested first and so beats a redirect. A redirect recorded while the workers
  // were being joined still counts, even after the deadline or a failed poll.
  if (impl.cancelled) return Outcome::kCancelled;
  if (impl.redirect_target) {
    *target = std::move(*impl.redirect_target);
    return Outcome::kRedirect;
  }
  return failed ? Outcome::kFailed : Outcome::kTimedOut;
}

void LoopbackRedirectListener::Impl::Accept() {
  // Every connection waiting now, so a burst is not left for the next poll.
  for (;;) {
    sockaddr_in peer{};
    int peer_length = sizeof peer;
    WinsockSocket connection(::accept(listening.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length));
    if (!connection.valid()) return;  // none left (or a failed one, which the client sees)
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t open = 0;
    // Finished workers that are not yet joined take up no slot; counting them would turn clients
    // away for connections already over.
    for (const Worker& worker : workers) open += worker.done ? 0 : 1;
    if (open >= limits.max_connections || !MakeNonBlocking(connection.get())) continue;  // closed
    auto stream = std::make_unique<WinsockStream>(std::move(connection), wake.get());
    // The entry must be in the list before the thread starts, because the lambda keeps a reference
    // to it.
    Worker& worker = workers.emplace_back();
    try {
      worker.thread = std::thread([this, &worker, stream = std::move(stream)] {
        Serve(*stream);
        // Closing a TCP socket with unread input can send a reset that destroys a reply still on
        // its way, so the rest is drained first, within limits.
        stream->FinishAndDrain(kMaxDrainBytes, Clock::now() + kMaxDrainTime);
        std::lock_guard<std::mutex> lock(mutex);
        // The last thing the thread does with shared state, so joining a worker marked done waits
        // only for the thread to exit.
        worker.done = true;
      });
    } catch (const std::system_error&) {
      workers.pop_back();  // the connection closes with the lambda that would have owned it
    }
  }
}

void LoopbackRedirectListener::Impl::Serve(WinsockStream& stream) {
  HttpLimits reader_limits;
  reader_limits.max_header_bytes = limits.max_header_bytes;
  reader_limits.max_headers = limits.max_headers;
  // With a cap of zero, a positive Content-Length or a non-empty chunk is refused as too large
  // before its data is read.
  reader_limits.max_body_bytes = 0;
  HttpRequestReader reader(stream, reader_limits);
  HttpRequest request;
  const HttpRequestReader::Outcome outcome =
      reader.Read(Clock::now() + limits.request_timeout, limits.request_timeout, &request);
  // Counted from now rather than from the start, so a request that used up its time still gets a
  // full period for its reply, the 408 included.
  const Clock::time_point write_deadline = Clock::now() + limits.request_timeout;
  if (outcome == HttpRequestReader::Outcome::kClosed) return;
  std::string reply;
  bool redirect = false;
  if (outcome != HttpRequestReader::Outcome::kRequest) {
    reply = Refusal(RefusalStatus(outcome));
  } else if (request.target.substr(0, request.target.find('?')) != "/" + token) {
    // The path is tested before the method, so a client that does not know the token gets 404 for
    // every method and learns nothing about the path.
    reply = Refusal(404);
  } else if (request.method != "GET") {
    reply = Refusal(405, "Allow: GET\r\n");
  } else {
    redirect = true;
    // Presence is enough: "?error=" or a bare "?error" also selects the refusal page.
    const bool refused = QueryParam(request.query, "error").has_value();
    reply = Reply(200, "text/html; charset=utf-8", refused ? pages.refused_html : pages.signed_in_html);
  }
  // The redirect counts once the browser has its page (or could not take it): the caller closes
  // the listener as soon as Wait returns.
  (void)stream.Write(reply.data(), reply.size(), write_deadline);
  if (!redirect) return;
  std::lock_guard<std::mutex> lock(mutex);
  // The first redirect to get here is kept; a second one served at the same time still receives
  // its page but does not replace the target.
  if (!redirect_target) redirect_target = std::move(request.target);
  WakeLocked();
}

void LoopbackRedirectListener::Impl::JoinFinished() {
  std::list<Worker> finished;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = workers.begin(); it != workers.end();) {
      // Taken before the splice, which moves the node into `finished`; stepping on from there
      // would leave the workers list.
      const auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), workers, it);
      it = next;
    }
  }
  for (Worker& worker : finished) worker.thread.join();
}

void LoopbackRedirectListener::Impl::JoinAll() {
  std::list<Worker> all;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Swapping moves the nodes without copying them, so references held by running threads stay
    // valid.
    all.swap(workers);
  }
  // Joined without the mutex: a worker needs it to finish, so holding it here would deadlock.
  for (Worker& worker : all) worker.thread.join();
}

}  // namespace nimbus::net
