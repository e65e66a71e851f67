// The emulator's HTTP side under hostile clients: stalled and idle connections,
// oversized and compressed bodies, header floods, and the connection cap.
#include "tools/identity_emulator/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/test_certificates.h"
#include "tests/tools/identity_emulator/emulator_test_client.h"
#include "tools/identity_emulator/identity_emulator.h"

namespace velmora::emulator::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using nimbus::net::HttpRequest;

// A raw loopback client socket; reads give up after 10 s so a fault cannot hang the test.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The fields are seconds and microseconds, so a read waits at most 10 s for data.
    timeval limit{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // A constructor cannot return the result, so it is kept for connected(), which a test can
    // assert.
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { close(fd_); }
  // Copies are ruled out because the destructor closes the descriptor, and two owners would close
  // it twice.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& data) {
    // The server may already have closed the connection. MSG_NOSIGNAL turns that into a failed
    // send instead of a SIGPIPE that would end the test program. A short send counts as failure
    // too.
    return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // Everything until the server closes (or the 10 s guard).
  std::string ReadToClose() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd_, buffer, sizeof buffer, 0)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }
  // One reply with a Content-Length body.
  std::string ReadReply() {
    std::string out;
    char buffer[4096];
    for (;;) {
      const std::size_t head = out.find("\r\n\r\n");
      if (head != std::string::npos) {
        const std::size_t length_at = out.find("Content-Length: ");
        // The prefix "Content-Length: " is 16 characters. When it is missing, find gives npos,
        // which is larger than head, so the length is taken as 0. A match inside the body is
        // ignored in the same way.
        const std::size_t length = length_at < head ? std::stoul(out.substr(length_at + 16)) : 0;
        // The 4 is the blank line's CRLF CRLF. With head at 40 and a length of 20, the reply is
        // complete at 64 bytes. Returning here leaves a kept-alive connection open, where waiting
        // for a close would run into the time limit.
        if (out.size() >= head + 4 + length) return out;
      }
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      // On a close, an error or the time limit, the caller gets whatever part of the reply has
      // arrived.
      if (n <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

int StatusOf(const std::string& reply) {
  // The prefix is 9 characters, and atoi stops at the space after the status. Any reply that does
  // not start this way, an empty one included, gives 0.
  return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

std::string Post(int port, const std::string& endpoint, const std::string& body,
                 const std::string& extra = "") {
  return "POST " + IdentityEmulator::EndpointPath(endpoint) + "?key=k HTTP/1.1\r\nHost: 127.0.0.1:" +
         std::to_string(port) + "\r\nContent-Type: application/json\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Gzip(const std::string& text) {
  z_stream z{};
  // The 15 + 16 window bits ask zlib for gzip framing, which is what the Content-Encoding: gzip
  // requests announce.
  deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The next `count` sign-ups wait in the handler until Stop cuts their delay short.
bool HoldSignUps(IdentityEmulator& emulator, int count) {
  Fault delay;
  delay.kind = Fault::Kind::kDelay;
  delay.delay = std::chrono::seconds(30);
  return emulator.InjectFault("signupNewUser", delay, count);
}

// Until `count` sign-ups have reached the service (and so the handler); false after 30 s.
bool AwaitSignUps(IdentityEmulator& emulator, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (emulator.RequestCount("signupNewUser") < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(HttpServerTest, StalledClientsDoNotHoldUpOthersAndMeetTheirDeadline) {
  EmulatorOptions options;
  options.request_timeout = std::chrono::milliseconds(1500);
  IdentityEmulator emulator(options);
  ASSERT_TRUE(emulator.Start()) << emulator.error();

  // More stalled clients than the old fixed worker pool had threads: half sent
  // part of their headers, half part of their body.
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 40; ++i) {
    stalled.push_back(std::make_unique<RawClient>(emulator.port()));
    ASSERT_TRUE(stalled.back()->connected());
    const std::string full = Post(emulator.port(), "signupNewUser", "{}");
    ASSERT_TRUE(stalled.back()->Send(full.substr(0, i % 2 == 0 ? 20 : full.size() - 1)));
  }
  // Well-behaved clients are answered while the stalled ones still hold connections.
  const auto start = Clock::now();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(CallEndpoint(emulator.port(), "signupNewUser", json::object()).status, 200);
  }
  EXPECT_LT(Clock::now() - start, options.request_timeout);
  // Each stalled client then gets 408 and the connection closes.
  for (auto& client : stalled) {
    const std::string reply = client->ReadToClose();
    EXPECT_EQ(StatusOf(reply), 408) << reply;
  }
  EXPECT_EQ(emulator.ListAccounts().size(), 5u);
}

TEST(HttpServerTest, IdleKeptAliveConnectionsAreClosedAndFreeTheirPlace) {
  EmulatorOptions options;
  options.max_connections = 3;
  options.idle_timeout = std::chrono::milliseconds(100);
  IdentityEmulator emulator(options);
  ASSERT_TRUE(emulator.Start()) << emulator.error();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<RawClient>(emulator.port()));
    ASSERT_TRUE(idle.back()->Send(Post(emulator.port(), "signupNewUser", "{}")));
    EXPECT_EQ(StatusOf(idle.back()->ReadReply()), 200);
  }
  // Kept alive and idle: closed by the server after the idle timeout.
  for (auto& client : idle) EXPECT_EQ(client->ReadToClose(), "");
  EXPECT_EQ(CallEndpoint(emulator.port(), "signupNewUser", json::object()).status, 200);
}

TEST(HttpServerTest, ConnectionsOverTheCapAreAnswered503WhenAllAreBusy) {
  EmulatorOptions options;
  options.max_connections = 2;
  IdentityEmulator emulator(options);
  ASSERT_TRUE(emulator.Start()) << emulator.error();
  ASSERT_TRUE(HoldSignUps(emulator, 2));
  RawClient first(emulator.port());
  RawClient second(emulator.port());
  ASSERT_TRUE(first.Send(Post(emulator.port(), "signupNewUser", "{}")));
  ASSERT_TRUE(second.Send(Post(emulator.port(), "signupNewUser", "{}")));
  ASSERT_TRUE(AwaitSignUps(emulator, 2));
  RawClient third(emulator.port());
  const std::string refused = third.ReadToClose();
  EXPECT_EQ(StatusOf(refused), 503) << refused;
  EXPECT_NE(refused.find("UNAVAILABLE"), std::string::npos);
  emulator.Stop();  // cuts the delays short
}

// Clients that trickle or idle must not keep newcomers out: each newcomer takes
// the place of the one that has waited longest without a whole request.
TEST(HttpServerTest, UnfinishedClientsGiveWayToNewcomers) {
  EmulatorOptions options;
  options.max_connections = 4;
  options.request_timeout = std::chrono::seconds(60);
  IdentityEmulator emulator(options);
  ASSERT_TRUE(emulator.Start()) << emulator.error();
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<RawClient>(emulator.port()));
    ASSERT_TRUE(slow.back()->Send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  // Newcomers that stay connected once answered keep every place taken.
  std::vector<std::unique_ptr<RawClient>> newcomers;
  for (int i = 0; i < 6; ++i) {
    newcomers.push_back(std::make_unique<RawClient>(emulator.port()));
    ASSERT_TRUE(newcomers.back()->Send(Post(emulator.port(), "signupNewUser", "{}")));
    EXPECT_EQ(StatusOf(newcomers.back()->ReadReply()), 200) << i;
  }
  // The slow ones were closed to make room, without an answer, long before their deadline.
  for (auto& client : slow) EXPECT_EQ(client->ReadToClose(), "");
  EXPECT_EQ(emulator.ListAccounts().size(), 6u);
}

TEST(HttpServerTest, AThreadThatCannotStartTurnsOneClientAway) {
  HttpServerSettings settings;
  int started = 0;
  settings.start_thread = [&started](std::function<void()> run) {
    if (++started == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(run));
  };
  HttpServer server(
      settings,
      [](const HttpRequest&, const std::string&, HttpResponse* response) { response->body = "{}"; },
      [](int status) { return "{\"status\": " + std::to_string(status) + "}"; });
  int port = 0;
  ASSERT_EQ(server.Listen("127.0.0.1", 0, &port), "");
  server.Start();
  const std::string request = "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  for (int i = 1; i <= 3; ++i) {
    RawClient client(port);
    ASSERT_TRUE(client.Send(request));
    EXPECT_EQ(StatusOf(client.ReadToClose()), i == 2 ? 503 : 200) << i;
  }
}

TEST(HttpServerTest, HostileRequestsGetTheirStatusAndServiceGoesOn) {
  IdentityEmulator emulator;
  ASSERT_TRUE(emulator.Start()) << emulator.error();
  const std::string path = IdentityEmulator::EndpointPath("signupNewUser") + "?key=k";
  std::string headers_flood = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 200; ++i) headers_flood += "X-" + std::to_string(i) + ": v\r\n";
  headers_flood += "Content-Length: 2\r\n\r\n{}";
  const std::string bomb = Gzip(std::string(30u * 1024 * 1024, ' '));
  struct Case {
    const char* name;
    std::string wire;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"200 headers", headers_flood, 431, "REQUEST_HEADERS_TOO_LARGE"},
      {"chunked body over the cap",
       "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n1E00000\r\n" + std::string(4096, ' '),
       413, "PAYLOAD_TOO_LARGE"},
      {"gzip body inflating over the cap", Post(emulator.port(), "signupNewUser", bomb, "Content-Encoding: gzip\r\n"), 413,
       "PAYLOAD_TOO_LARGE"},
      {"brotli body", Post(emulator.port(), "signupNewUser", "x", "Content-Encoding: br\r\n"), 415, "UNSUPPORTED_MEDIA_TYPE"},
      {"garbage", "\x16\x03\x01 hello\r\n\r\n", 400, "INVALID_REQUEST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(emulator.port());
    ASSERT_TRUE(client.Send(c.wire));
    const std::string reply = client.ReadToClose();
    EXPECT_EQ(StatusOf(reply), c.status) << reply.substr(0, 200);
    EXPECT_NE(reply.find(c.message), std::string::npos) << reply.substr(0, 400);
  }
  EXPECT_TRUE(emulator.ListAccounts().empty());

  // A compressed body within the cap is read as sent.
  RawClient client(emulator.port());
  ASSERT_TRUE(client.Send(Post(emulator.port(), "signupNewUser", Gzip(R"({"email":"gz@example.com","password":"secret1"})"),
                               "Content-Encoding: gzip\r\n")));
  const std::string reply = client.ReadReply();
  EXPECT_EQ(StatusOf(reply), 200) << reply;
  ASSERT_EQ(emulator.ListAccounts().size(), 1u);
  EXPECT_EQ(emulator.ListAccounts()[0].email, "gz@example.com");
}

// On the TLS port a silent client is closed at the handshake bound, and a client
// turned away gets no plaintext a TLS client would misread.
TEST(HttpServerTest, TlsHandshakeIsBoundedAndRefusalsStayOffTheWire) {
  velmora::testing::TestCertificates certificates;
  ASSERT_TRUE(certificates.ok());
  EmulatorOptions options;
  options.tls_cert_file = certificates.server_cert_file();
  options.tls_key_file = certificates.server_key_file();
  options.handshake_timeout = std::chrono::milliseconds(200);
  options.max_connections = 1;
  IdentityEmulator emulator(options);
  ASSERT_TRUE(emulator.Start()) << emulator.error();

  RawClient silent(emulator.port());
  const auto start = Clock::now();
  EXPECT_EQ(silent.ReadToClose(), "");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));  // the request timeout is 10 s

  ASSERT_TRUE(HoldSignUps(emulator, 1));
  std::future<int> busy = std::async(std::launch::async, [&] {
    httplib::SSLClient client("127.0.0.1", emulator.port());
    client.set_ca_cert_path(certificates.ca_file().c_str());
    client.enable_server_certificate_verification(true);
    const httplib::Result result = client.Post(
        IdentityEmulator::EndpointPath("signupNewUser") + "?key=k", "{}", "application/json");
    return result ? result->status : 0;
  });
  ASSERT_TRUE(AwaitSignUps(emulator, 1));
  RawClient refused(emulator.port());
  EXPECT_EQ(refused.ReadToClose(), "");
  emulator.Stop();  // cuts the delay short and closes the busy connection
  busy.wait();
}

// Statuses that carry no body go without one, so the next reply on the
// connection is read from where it starts.
TEST(HttpServerTest, BodilessStatusesSendNoBody) {
  IdentityEmulator emulator;
  ASSERT_TRUE(emulator.Start()) << emulator.error();
  for (int status : {204, 304}) {
    SCOPED_TRACE(status);
    Fault fault;
    fault.status = status;
    fault.body = R"({"ignored": true})";
    ASSERT_TRUE(emulator.InjectFault("signupNewUser", fault));
    RawClient client(emulator.port());
    ASSERT_TRUE(client.Send(Post(emulator.port(), "signupNewUser", "{}") +
                            Post(emulator.port(), "signupNewUser", "{}", "Connection: close\r\n")));
    const std::string replies = client.ReadToClose();
    EXPECT_EQ(StatusOf(replies), status) << replies;
    const std::size_t second = replies.find("\r\n\r\n") + 4;
    EXPECT_EQ(StatusOf(replies.substr(second)), 200) << replies;
    EXPECT_EQ(replies.find("ignored"), std::string::npos) << replies;
  }
  Fault informational;
  informational.status = 100;
  EXPECT_FALSE(emulator.InjectFault("signupNewUser", informational));
}

TEST(HttpServerTest, StopReturnsWhileClientsStallOrIdle) {
  IdentityEmulator emulator;
  ASSERT_TRUE(emulator.Start()) << emulator.error();
  RawClient stalled(emulator.port());
  ASSERT_TRUE(stalled.Send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{"));
  RawClient idle(emulator.port());
  ASSERT_TRUE(idle.Send(Post(emulator.port(), "signupNewUser", "{}")));
  ASSERT_EQ(StatusOf(idle.ReadReply()), 200);
  const auto start = Clock::now();
  emulator.Stop();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(stalled.ReadToClose(), "");
}

}  // namespace
}  // namespace velmora::emulator::testing
