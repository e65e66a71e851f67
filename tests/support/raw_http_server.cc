// Plain-HTTP test server with exact request and reply bytes.
#include "tests/support/raw_http_server.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

namespace velmora::testing {
namespace {

// Accepts loopback connections on a background thread, records the bytes of each request and
// answers with the reply set at that moment. Start binds a port and launches Serve, which handles
// one connection at a time through ReadRequest; Stop raises a flag, joins the thread and then
// closes the listener. The mutex guards the flag, the reply and the recorded requests, and is not
// held during socket calls.
constexpr char kLoopback[] = "127.0.0.1";
// Limits each single wait for more bytes, not the whole request.
constexpr int kReadTimeoutMs = 10000;
// How often the accepting loop looks at the stop flag.
constexpr int kAcceptPollMs = 50;

// The casts to unsigned char are needed because tolower is undefined for negative char values.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Value of header `name` in a header block, or "" (case-insensitive name).
std::string HeaderValue(std::string_view head, std::string_view name) {
  // Starting at the first line break skips the request line, so its text cannot be taken for a
  // header.
  std::size_t line = head.find("\r\n");
  while (line != std::string_view::npos && line + 2 < head.size()) {
    const std::size_t start = line + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view text = head.substr(start, end - start);
    const std::size_t colon = text.find(':');
    // Comparing the colon's position with the name's length first rejects lines without a colon
    // and longer names that share a prefix.
    if (colon == name.size() && SameLetters(text.substr(0, colon), name)) {
      const std::size_t value = text.find_first_not_of(" \t", colon + 1);
      return value == std::string_view::npos ? "" : std::string(text.substr(value));
    }
    line = end;
  }
  return "";
}

}  // namespace

RawHttpServer::RawHttpServer()
    : reply_("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") {}

RawHttpServer::~RawHttpServer() { Stop(); }

bool RawHttpServer::Start() {
  if (listener_ != kNoSocket || !StartSockets()) return false;
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ == kNoSocket) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
  address.sin_port = 0;
  inet_pton(AF_INET, kLoopback, &address.sin_addr);
  SocketLength length = sizeof(address);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    CloseSocket(listener_);
    listener_ = kNoSocket;
    return false;
  }
  port_ = ntohs(address.sin_port);
  // Started last, when the listener and port are set. A client may connect as soon as Start
  // returns, since the listening socket already queues connections.
  thread_ = std::thread(&RawHttpServer::Serve, this);
  return true;
}

void RawHttpServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  if (listener_ == kNoSocket) return;
  // The join comes before the close because Serve uses listener_ without the lock. An idle loop
  // sees the flag within about 50 ms; one that is reading a request finishes that read first.
  if (thread_.joinable()) thread_.join();
  CloseSocket(listener_);
  listener_ = kNoSocket;
}

std::string RawHttpServer::Url(const std::string& path) const {
  return "http://" + std::string(kLoopback) + ":" + std::to_string(port_) + path;
}

void RawHttpServer::SetReply(std::string reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  reply_ = std::move(reply);
}

std::vector<std::string> RawHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void RawHttpServer::Serve() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    // Polled, not blocked in accept: closing a socket does not wake an accept everywhere.
    if (!WaitReadable(listener_, kAcceptPollMs)) continue;
    const NativeSocket connection = accept(listener_, nullptr, nullptr);
    if (connection == kNoSocket) return;
    std::string request = ReadRequest(connection);
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Stop may have been called during the read; such a request is neither recorded nor
      // answered.
      if (stopping_) {
        CloseSocket(connection);
        return;
      }
      // Recorded before the reply goes out, so a client that has its answer will find its request
      // in requests().
      requests_.push_back(std::move(request));
      reply = reply_;
    }
    std::size_t sent = 0;
    // A send may take only part of the data, so the loop continues from the first unsent byte.
    while (sent < reply.size()) {
      const long n = SendSome(connection, reply.data() + sent, reply.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    EndSending(connection);
    CloseSocket(connection);
  }
}

// Reads until the request is complete, the peer closes, a wait times out or the size limit is
// reached. In the last three cases the partial bytes are returned, and Serve records and answers
// them like a full request.
std::string RawHttpServer::ReadRequest(NativeSocket connection) const {
  std::string data;
  std::size_t body_start = std::string::npos;
  std::size_t wanted = std::string::npos;  // total size once known
  bool chunked = false;
  char buffer[4096];
  while (data.size() < kMaxRequestBytes) {
    if (body_start == std::string::npos) {
      const std::size_t end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        body_start = end + 4;
        // This view points into data and must not be used after the append below, which can move
        // the buffer.
        const std::string_view head(data.data(), body_start);
        chunked = HeaderValue(head, "Transfer-Encoding") == "chunked";
        const std::string length = HeaderValue(head, "Content-Length");
        // With 40 bytes of headers and "Content-Length: 5", wanted is 45. A missing header parses
        // as 0, so the request ends with its headers.
        if (!chunked) wanted = body_start + std::strtoul(length.c_str(), nullptr, 10);
      }
    }
    if (wanted != std::string::npos && data.size() >= wanted) break;
    // The shortest chunked body is the 5-byte final chunk; requiring that many bytes after the
    // headers keeps the comparison within the body.
    if (chunked && data.size() >= body_start + 5 &&
        data.compare(data.size() - 5, 5, "0\r\n\r\n") == 0) {
      break;
    }
    if (!WaitReadable(connection, kReadTimeoutMs)) break;
    const long n = ReceiveSome(connection, buffer, sizeof(buffer));
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace velmora::testing
