// The loopback redirect listener over real sockets: the redirect and its exact target, the
// refusals that leave the wait running, idle and slow connections, cancel and the deadline.
#include "nimbus/net/loopback_redirect_listener.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/nimbus/net/loopback_pair.h"

#ifndef _WIN32
#include <bcrypt.h>
#endif

namespace nimbus::net::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Outcome = LoopbackRedirectListener::Outcome;
using namespace std::chrono_literals;

// The two pages differ in title and text, so comparing a reply's body is enough to tell which one
// was served.
const LoopbackRedirectListener::Pages kPages = {
    "<!doctype html><title>Signed in</title><p>Signed in.</p>",
    "<!doctype html><title>Not signed in</title><p>Refused.</p>"};

// Changes only the time a connection has for its request and leaves the other limits at their
// defaults. Short values make a 408 come quickly; 60 s keeps that timeout out of a test that is
// about something else.
LoopbackRedirectListener::Limits LimitsWithTimeout(std::chrono::milliseconds request_timeout) {
  LoopbackRedirectListener::Limits limits;
  limits.request_timeout = request_timeout;
  return limits;
}

// Port 0 with an empty token is what Parse returns for an address it does not recognise.
struct ParsedUri {
  int port = 0;
  std::string token;
};

ParsedUri Parse(const std::string& uri) {
  // regex_match needs the whole address to fit: the numeric loopback address, a port, and exactly
  // 32 lower-case hexadecimal digits with nothing after them.
  static const std::regex kShape("http://127\\.0\\.0\\.1:([0-9]+)/([0-9a-f]{32})");
  std::smatch match;
  EXPECT_TRUE(std::regex_match(uri, match, kShape)) << "unexpected shape of the redirect address";
  // EXPECT_TRUE records the failure but does not stop, so the groups must not be read when there
  // was no match.
  if (match.empty()) return {};
  return {std::stoi(match[1]), match[2]};
}

// A raw client connection to the listener.
class Client {
 public:
  // The system completes a connection from the listen backlog, so a constructed Client does not
  // yet mean that the listener has accepted it.
  explicit Client(int port) : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    EXPECT_EQ(::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  // False when the listener has already closed the connection.
  bool Send(const std::string& bytes) {
    return ::send(socket_.get(), bytes.data(), static_cast<int>(bytes.size()), 0) ==
           static_cast<int>(bytes.size());
  }
  // Everything until the listener closes; gives up after 10 s so a fault cannot hang the test.
  std::string ReadToEnd() {
    std::string all;
    const Clock::time_point deadline = Clock::now() + 10s;
    for (;;) {
      // Polling in steps of 100 ms brings the loop back to its deadline check even when nothing
      // arrives. The blocking recv is called only after the poll has reported something, which
      // includes a hang-up or an error.
      WSAPOLLFD readable{socket_.get(), POLLRDNORM, 0};
      if (Clock::now() >= deadline || ::WSAPoll(&readable, 1, 100) < 0) break;
      if (readable.revents == 0) continue;
      char chunk[4096];
      const int got = ::recv(socket_.get(), chunk, static_cast<int>(sizeof chunk), 0);
      // An orderly close (0) and a reset (negative) both end the reply. What had arrived by then
      // is returned, so a connection closed unanswered gives an empty string.
      if (got <= 0) break;
      all.append(chunk, static_cast<std::size_t>(got));
    }
    return all;
  }

 private:
  WinsockSocket socket_;
};

// The client stays open while it reads, so the end of the reply comes from the listener closing
// its side. It takes one connection for each request.
std::string Exchange(int port, const std::string& request) {
  Client client(port);
  (void)client.Send(request);  // a refusal may close the connection before all is sent
  return client.ReadToEnd();
}

std::string Get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

// "%61" for 'a': the same path once decoded, another one as sent.
std::string Escaped(char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(c);
  // For 'a', 0x61, the high half gives 6 and the low half 1. The unsigned cast above keeps the
  // index from going negative for bytes over 0x7F.
  return {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
}

// The status starts after the nine characters of "HTTP/1.1 " and is three digits long. 0 stands
// for a connection closed without a reply, which matches no expected status.
int StatusOf(const std::string& reply) {
  return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(reply.substr(9, 3)) : 0;
}

std::string BodyOf(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

bool HasHeader(const std::string& reply, const std::string& line) {
  // The search text keeps the first CRLF of the blank line, so the last header still ends in CRLF
  // and can match. The CRLF in front stops a match in the middle of a line or on the status line.
  // Without a blank line, npos + 2 wraps round to 1 and the result is false.
  return reply.substr(0, reply.find("\r\n\r\n") + 2).find("\r\n" + line + "\r\n") != std::string::npos;
}

// Wait on a thread of its own, as the auth client runs it.
class BackgroundWait {
 public:
  // The thread starts inside the initialiser list and writes the other members. It may do so
  // because thread_ is declared last and they are already constructed by then; keep that order.
  BackgroundWait(LoopbackRedirectListener& listener, Clock::time_point deadline)
      : thread_([this, &listener, deadline] {
          outcome_ = listener.Wait(deadline, &target_);
          ended_ = Clock::now();
        }) {}
  // When an ASSERT leaves a test early, this still joins, since destroying a running thread would
  // end the process. The listener must be declared before this object, because the thread uses it
  // until the join.
  ~BackgroundWait() {
    if (thread_.joinable()) thread_.join();
  }
  // May be called once. target() and ended() are to be read after it, as the join is what makes
  // the thread's writes visible here.
  Outcome Join() {
    thread_.join();
    return outcome_;
  }
  const std::string& target() const { return target_; }
  Clock::time_point ended() const { return ended_; }

 private:
  Outcome outcome_ = Outcome::kFailed;
  std::string target_;
  Clock::time_point ended_;
  std::thread thread_;
};

class LoopbackRedirectListenerTest : public ::testing::Test {
 protected:
  // A fixture member outlives every socket in the test body, so Winsock stays up until they are
  // closed.
  WinsockForTest winsock_;
};

TEST_F(LoopbackRedirectListenerTest, RefusalsLeaveTheWaitForTheRedirect) {
  // 500 ms keeps the row that sends half a request short: its 408 comes only when that time has
  // run out.
  auto listener = LoopbackRedirectListener::Start(kPages, LimitsWithTimeout(500ms));
  ASSERT_NE(listener, nullptr);
  const ParsedUri uri = Parse(listener->redirect_uri());
  const std::string path = "/" + uri.token;
  // One wait spans all the rows. If a refusal ended it, the next row would get no reply and its
  // status would read 0.
  BackgroundWait wait(*listener, Clock::now() + 60s);

  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  std::string many_headers = "GET " + path + " HTTP/1.1\r\nHost: h\r\n";
  // With Host already there, 32 more make the 33 headers of that row.
  for (int i = 0; i < 32; ++i) many_headers += "X-" + std::to_string(i) + ": v\r\n";
  // The path is compared as sent: the row with its first character escaped decodes to the right
  // path and still gets 404. The method and the body are refused on the correct path too, with 405
  // and 413.
  const std::vector<Case> cases = {
      {"another token", Get("/" + std::string(32, '0') + "?code=c"), 404},
      {"the token with more after it", Get(path + "x?code=c"), 404},
      {"the token as a folder", Get(path + "/?code=c"), 404},
      {"the token escaped", Get("/" + Escaped(uri.token[0]) + uri.token.substr(1)), 404},
      {"the root", Get("/"), 404},
      {"the token in the query", Get("/?" + uri.token), 404},
      {"a POST to the path", "POST " + path + " HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", 405},
      {"a HEAD of the path", "HEAD " + path + " HTTP/1.1\r\nHost: h\r\n\r\n", 405},
      {"a body on the path", "GET " + path + " HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nabcde", 413},
      {"headers over 8 KiB", "GET " + path + " HTTP/1.1\r\nHost: h\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", 431},
      {"33 headers", many_headers + "\r\n", 431},
      {"malformed", "NOT HTTP\r\n\r\n", 400},
      {"no Host", "GET " + path + " HTTP/1.1\r\n\r\n", 400},
      {"half a request, then nothing", "GET " + path + " HTTP/1.1\r\nHost:", 408},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = Exchange(uri.port, c.request);
    EXPECT_EQ(StatusOf(reply), c.status) << reply;
    EXPECT_TRUE(HasHeader(reply, "Content-Type: text/plain; charset=utf-8")) << reply;
    EXPECT_TRUE(HasHeader(reply, "Connection: close")) << reply;
    EXPECT_LT(BodyOf(reply).size(), 64u);
  }

  // The query holds %2F, %20 and a plus sign, each of which decoding would change, so the
  // comparison with wait.target() below fails if anything was unescaped on the way.
  const std::string target = path + "?code=4%2F0A-x_y&state=s%20t&scope=a+b";
  const std::string reply = Exchange(uri.port, Get(target));
  EXPECT_EQ(StatusOf(reply), 200) << reply;
  EXPECT_EQ(BodyOf(reply), kPages.signed_in_html);
  for (const char* header : {"Content-Type: text/html; charset=utf-8", "Cache-Control: no-store",
                             "Referrer-Policy: no-referrer", "Connection: close"}) {
    EXPECT_TRUE(HasHeader(reply, header)) << header;
  }
  // The wait ends only now, with the first acceptable request after all the refusals.
  EXPECT_EQ(wait.Join(), Outcome::kRedirect);
  EXPECT_EQ(wait.target(), target);
}

// libcurl may deliver a body in several calls, hence the append. Returning any number other than
// the bytes offered makes it abort the transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// A real HTTP client, as a browser's request looks; the refusal page for `error`.
TEST_F(LoopbackRedirectListenerTest, ARealClientGetsThePageForItsQuery) {
  struct Case {
    const char* name;
    std::string query;
    const std::string& page;
  };
  // The error parameter selects the refusal page by being there, even with an empty value and in
  // any position. A request without a query gets the signed-in page.
  const std::vector<Case> cases = {
      {"signed in", "?code=abc&state=xyz", kPages.signed_in_html},
      {"refused at the provider", "?error=access_denied&state=xyz", kPages.refused_html},
      {"an empty error", "?state=xyz&error=", kPages.refused_html},
      {"no query", "", kPages.signed_in_html},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own listener, since a wait ends with its redirect and a listener can be
    // waited on once.
    auto listener = LoopbackRedirectListener::Start(kPages);
    ASSERT_NE(listener, nullptr);
    // The wait must be on another thread, as curl_easy_perform blocks this one until the listener
    // has answered.
    BackgroundWait wait(*listener, Clock::now() + 60s);
    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    std::string body;
    const std::string url = listener->redirect_uri() + c.query;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    // The asterisk turns off proxies for every host, so a proxy set in the environment can't take
    // the loopback request elsewhere.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, c.page);
    // The refusal page also ends the wait as kRedirect. It is the target, query included, that
    // tells the caller what the provider said.
    EXPECT_EQ(wait.Join(), Outcome::kRedirect);
    EXPECT_EQ(wait.target(), "/" + Parse(listener->redirect_uri()).token + c.query);
  }
}

// Browsers open connections they never use. With one connection served at a time, the
// redirect would wait for the idle one's 60 s; it must not.
TEST_F(LoopbackRedirectListenerTest, IdleConnectionsDelayNoRedirect) {
  // With 60 s for a request, neither unused connection can time out within the 30 s allowed below,
  // so a listener serving one at a time would fail.
  auto listener = LoopbackRedirectListener::Start(kPages, LimitsWithTimeout(60s));
  ASSERT_NE(listener, nullptr);
  const ParsedUri uri = Parse(listener->redirect_uri());
  const Clock::time_point start = Clock::now();
  BackgroundWait wait(*listener, start + 120s);
  Client idle(uri.port);
  Client half(uri.port);
  // Right path, unfinished headers: this must not count as the redirect, and the connection is
  // left holding its place.
  ASSERT_TRUE(half.Send("GET /" + uri.token + " HTTP/1.1\r\n"));
  const std::string reply = Exchange(uri.port, Get("/" + uri.token + "?code=c"));
  EXPECT_EQ(StatusOf(reply), 200);
  EXPECT_EQ(wait.Join(), Outcome::kRedirect);
  EXPECT_LT(wait.ended() - start, 30s);
  // The others were closed unanswered when the wait ended.
  EXPECT_EQ(idle.ReadToEnd(), "");
  EXPECT_EQ(half.ReadToEnd(), "");
}

// Over the cap a connection is closed at once; Cancel from another thread then ends the wait
// and the connection still held, long before its own time runs out.
TEST_F(LoopbackRedirectListenerTest, CancelEndsTheWaitAndEveryConnection) {
  LoopbackRedirectListener::Limits limits = LimitsWithTimeout(60s);
  // A single place lets one silent client fill the listener.
  limits.max_connections = 1;
  auto listener = LoopbackRedirectListener::Start(kPages, limits);
  ASSERT_NE(listener, nullptr);
  const ParsedUri uri = Parse(listener->redirect_uri());
  const Clock::time_point start = Clock::now();
  BackgroundWait wait(*listener, start + 120s);
  Client held(uri.port);
  // Closed unanswered: the one place is taken, so `held` has been accepted.
  EXPECT_EQ(Exchange(uri.port, Get("/" + uri.token)), "");
  std::thread canceller([&] { listener->Cancel(); });
  canceller.join();
  EXPECT_EQ(wait.Join(), Outcome::kCancelled);
  // Both the held connection's 60 s and the wait's 120 s are well beyond this bound, so only the
  // cancel can explain an end within it.
  EXPECT_LT(wait.ended() - start, 30s);
  EXPECT_EQ(held.ReadToEnd(), "");
  listener->Cancel();  // idempotent, also after the wait
}

TEST_F(LoopbackRedirectListenerTest, CancelBeforeWaitAndOnceOnly) {
  auto listener = LoopbackRedirectListener::Start(kPages);
  ASSERT_NE(listener, nullptr);
  listener->Cancel();
  listener->Cancel();
  std::string target = "untouched";
  // The cancel came before the wait and is remembered, so Wait returns without running to its 60 s
  // deadline and leaves target as it was.
  EXPECT_EQ(listener->Wait(Clock::now() + 60s, &target), Outcome::kCancelled);
  EXPECT_EQ(target, "untouched");
  // The cancelled wait has used up the listener's one wait, so the second is refused as kFailed
  // and does not report the cancel again.
  EXPECT_EQ(listener->Wait(Clock::now() + 60s, &target), Outcome::kFailed);
}

TEST_F(LoopbackRedirectListenerTest, TheDeadlineEndsTheWaitWithAnIdleConnectionOpen) {
  auto listener = LoopbackRedirectListener::Start(kPages, LimitsWithTimeout(60s));
  ASSERT_NE(listener, nullptr);
  const ParsedUri uri = Parse(listener->redirect_uri());
  const Clock::time_point start = Clock::now();
  // The wait has 300 ms while the idle connection has 60 s, so the deadline must cut through a
  // connection that is still within its own time.
  BackgroundWait wait(*listener, start + 300ms);
  Client idle(uri.port);
  EXPECT_EQ(wait.Join(), Outcome::kTimedOut);
  // Checked from both sides: the wait may not end before its deadline, nor be held up by the idle
  // client.
  EXPECT_GE(wait.ended() - start, 300ms);
  EXPECT_LT(wait.ended() - start, 30s);
  EXPECT_EQ(wait.target(), "");
  // A deadline already passed ends it at once.
  auto late = LoopbackRedirectListener::Start(kPages);
  ASSERT_NE(late, nullptr);
  std::string target;
  EXPECT_EQ(late->Wait(Clock::now() - 1s, &target), Outcome::kTimedOut);
}

TEST_F(LoopbackRedirectListenerTest, EachListenerHasItsOwnPortAndToken) {
  auto first = LoopbackRedirectListener::Start(kPages);
  auto second = LoopbackRedirectListener::Start(kPages);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const ParsedUri a = Parse(first->redirect_uri());
  const ParsedUri b = Parse(second->redirect_uri());
  // Both listeners are open at the same time, so the system can't give them the same port.
  EXPECT_NE(a.port, b.port);
  EXPECT_NE(a.token, b.token);
  EXPECT_GT(a.port, 0);
  // One listener's token means nothing to the other.
  BackgroundWait wait(*second, Clock::now() + 60s);
  // The request goes to the second listener's port with the first one's token, so only the token
  // is wrong.
  EXPECT_EQ(StatusOf(Exchange(b.port, Get("/" + a.token))), 404);
  // The 404 left the wait running; without this cancel the join would take the full 60 s.
  second->Cancel();
  EXPECT_EQ(wait.Join(), Outcome::kCancelled);
}

#ifndef _WIN32
// Stand-in hooks: Winsock uses are paired, and a failing random source fails the start.
TEST_F(LoopbackRedirectListenerTest, WinsockUsesArePairedAndARandomFailureStartsNothing) {
  // The fixture already holds one Winsock use, so the counts are compared with this value and not
  // with zero.
  const int before = win32_stub::WinsockStartupCountForTesting();
  {
    auto listener = LoopbackRedirectListener::Start(kPages);
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(win32_stub::WinsockStartupCountForTesting(), before + 1);
  }
  // The block above destroyed the listener, which must have given back the one use it took.
  EXPECT_EQ(win32_stub::WinsockStartupCountForTesting(), before);
  // The switch is global to the process. Nothing between here and its reset can leave the test
  // early, so later tests get a working random source again.
  win32_stub::FailRandomForTesting(true);
  EXPECT_EQ(LoopbackRedirectListener::Start(kPages), nullptr);
  win32_stub::FailRandomForTesting(false);
  // A start that fails must also return any Winsock use it took on the way.
  EXPECT_EQ(win32_stub::WinsockStartupCountForTesting(), before);
}
#endif

}  // namespace
}  // namespace nimbus::net::testing
