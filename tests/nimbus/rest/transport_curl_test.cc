// TransportCurl end to end against a local HTTP / HTTPS server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "echo_request_generated.h"
#include "echo_response_generated.h"
#include "echo_schemas.h"
#include "nimbus/rest/request_json.h"
#include "nimbus/rest/response_json.h"
#include "nimbus/rest/transport_curl.h"
#include "tests/support/log_capture.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_server.h"

namespace nimbus::rest {
namespace {

using nimbus::testing::LogCapture;

using velmora::testing::CannedReply;
using velmora::testing::RecordedRequest;
using velmora::testing::TestCertificates;
using velmora::testing::TestServer;

// A ceiling and not a delay: waits return as soon as their condition holds, and 30 seconds pass
// only when something is stuck.
constexpr std::chrono::seconds kWait(30);

// Each test gets its own server and its own pair of InitTransportCurl and CleanupTransportCurl.
// Members outlive TearDown, so transport_ is destroyed after the cleanup has run and has to cope
// with that.
class TransportCurlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitTransportCurl();
    ASSERT_TRUE(server_.Start());
  }
  // GoogleTest runs this even when an ASSERT in SetUp or in the test failed. A test that has
  // already called CleanupTransportCurl clears initialized_, which keeps the reference count from
  // being released twice.
  void TearDown() override {
    server_.Stop();
    if (initialized_) CleanupTransportCurl();
  }

  // Performs `request` against `path` on the server.
  void Perform(Request& request, Response& response, const std::string& path = "/") {
    request.set_url(server_.Url(path).c_str());
    transport_.Perform(request, response);
  }

  LogCapture log_;
  TestServer server_;
  bool initialized_ = true;
  TransportCurl transport_;
};

TEST_F(TransportCurlTest, GetReturnsStatusHeadersAndBody) {
  server_.SetReply(CannedReply{201,
                               {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}, {"X-Other", "yes"}},
                               "hello",
                               "text/plain"});
  Request request;
  Response response;
  Perform(request, response, "/path?query=1");

  EXPECT_EQ(response.status(), 201);
  EXPECT_EQ(response.body(), "hello");
  // The Date header as Unix seconds: 9075 days after 1 January 1970 is 784080000, and 08:49:37
  // adds 31777, which gives 784111777.
  EXPECT_EQ(response.server_timestamp(), 784111777);
  EXPECT_EQ(response.headers().at("Date"), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(response.headers().at("X-Other"), "yes");
  EXPECT_TRUE(response.header_completed());
  EXPECT_TRUE(response.body_completed());
  EXPECT_TRUE(request.completed());
  EXPECT_EQ(response.sdk_error_code(), 0);

  const std::vector<RecordedRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/path?query=1");
  EXPECT_EQ(seen[0].version, "HTTP/1.1");
  EXPECT_TRUE(seen[0].body.empty());
}

TEST_F(TransportCurlTest, WithoutDateTheTimestampIsTheCompletionTime) {
  // Clock readings before and after the transfer enclose the completion time. Both bounds are
  // inclusive because everything may happen within one second.
  const std::int64_t before = std::time(nullptr);
  Request request;
  Response response;
  Perform(request, response);
  EXPECT_EQ(response.headers().count("Date"), 0u);
  EXPECT_GE(response.server_timestamp(), before);
  EXPECT_LE(response.server_timestamp(), std::time(nullptr));
}

TEST_F(TransportCurlTest, ErrorStatusesAndRepeatedHeaders) {
  // An HTTP error is still a finished exchange: request and response are both marked completed,
  // and only status() tells the caller that the server refused.
  for (int status : {400, 404, 500, 503}) {
    server_.SetReply(CannedReply{status, {{"X-Repeat", "first"}, {"X-Repeat", "second"}}, "{}"});
    Request request;
    Response response;
    Perform(request, response);
    EXPECT_EQ(response.status(), status);
    // The first of two equal header names wins in the response map; the second is dropped, not
    // joined to it.
    EXPECT_EQ(response.headers().at("X-Repeat"), "first");
    EXPECT_TRUE(response.body_completed());
    EXPECT_TRUE(request.completed());
  }
}

TEST_F(TransportCurlTest, MethodsAndBodies) {
  struct Case {
    const char* method;
    const char* body;
    const char* sent_method;
  };
  // Methods are given in mixed case and must go out in capitals, so "Delete" is sent as DELETE.
  // The PUT and PATCH rows show that a body does not turn the method into POST.
  const Case cases[] = {
      {"post", "{\"a\":1}", "POST"},  {"POST", "x", "POST"},
      {"patch", "{\"b\":2}", "PATCH"}, {"Delete", "", "DELETE"},
      {"put", "put body", "PUT"},      {"get", "", "GET"},
  };
  for (const Case& c : cases) {
    Request request;
    request.set_method(c.method);
    request.set_post_fields(c.body);
    request.add_header("Content-Type", "application/json");
    Response response;
    Perform(request, response, "/m");
    EXPECT_EQ(response.status(), 200) << c.method;
  }
  const std::vector<RecordedRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  // The transfers ran one after another, so the server's list is in the order of the table and
  // index i belongs to cases[i].
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, cases[i].sent_method);
    EXPECT_EQ(seen[i].body, cases[i].body) << cases[i].method;
    // Content-Length and Content-Type are checked only for rows with a body. For {"a":1} the
    // length must be 7.
    if (*cases[i].body != '\0') {
      EXPECT_EQ(seen[i].header("Content-Length"), std::to_string(std::strlen(cases[i].body)));
      EXPECT_EQ(seen[i].header("Content-Type"), "application/json");
    }
  }
}

TEST_F(TransportCurlTest, HeaderAddedTwiceKeepsTheFirstValue) {
  Request request;
  request.add_header("X-Twice", "first");
  request.add_header("X-Twice", "second");
  request.add_header("X-Other", "value with spaces");
  Response response;
  Perform(request, response);
  const std::vector<RecordedRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The count matters as well as the value: the second add_header must leave no extra line in the
  // request.
  EXPECT_EQ(seen[0].header_count("X-Twice"), 1u);
  EXPECT_EQ(seen[0].header("X-Twice"), "first");
  EXPECT_EQ(seen[0].header("X-Other"), "value with spaces");
}

TEST_F(TransportCurlTest, TimeoutGives408AndFailsBothHalves) {
  using EchoResponse = ResponseJson<velmora::test::fbs::EchoResponse>;
  server_.SetReply(CannedReply{200, {}, R"({"kind":"late"})"});
  // The request still reaches the server, but no reply leaves it until ReleaseReplies, so the 200
  // ms timeout is what ends Perform.
  server_.HoldReplies();
  Request request;
  request.set_timeout_ms(200);
  EchoResponse response(kEchoResponseSchema);
  Perform(request, response);
  server_.ReleaseReplies();

  // The 408 is made by the transport; the server's prepared status was 200. Unlike other failures,
  // a timeout leaves both the request and the response not completed.
  EXPECT_EQ(response.status(), 408);
  EXPECT_FALSE(request.completed());
  EXPECT_FALSE(response.header_completed());
  EXPECT_FALSE(response.body_completed());
  // application_data() can still be read after a failure and holds default values, here an empty
  // kind.
  EXPECT_TRUE(response.application_data()->kind.empty());
  // One request on the server means that the timeout did not lead to a second attempt.
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(TransportCurlTest, AFailedOptionFailsTheTransferAndNotTheProcess) {
  // libcurl refuses text options longer than 8,000,000 bytes: one setup step fails.
  transport_.set_ca_bundle(std::string(8000001, 'c'));
  Request refused;
  Response refused_response;
  Perform(refused, refused_response);
  // The same transport is used again below, and with the long text still set the second transfer
  // would fail like the first.
  transport_.set_ca_bundle("");
  EXPECT_EQ(refused_response.sdk_error_code(), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_FALSE(refused.completed());
  EXPECT_FALSE(refused_response.body_completed());
  // The failed option stops the transfer before anything is sent to the server.
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_TRUE(log_.Contains(kLogLevelError, "err_code_ == CURLE_OK"));
  // Nothing at assert level, which the default sink would make fatal.
  EXPECT_EQ(log_.CountAtLeast(kLogLevelAssert), 0);

  server_.SetReply(CannedReply{200, {}, "next"});
  Request next;
  Response next_response;
  Perform(next, next_response);
  EXPECT_EQ(next_response.status(), 200);
  EXPECT_EQ(next_response.body(), "next");
}

TEST_F(TransportCurlTest, JsonRoundTrip) {
  using EchoRequest = RequestJson<velmora::test::fbs::EchoRequest>;
  using EchoResponse = ResponseJson<velmora::test::fbs::EchoResponse>;
  // "ignored" is there to be skipped: a field the response does not know must not spoil the known
  // ones next to it.
  server_.SetReply(CannedReply{200, {}, R"({"kind":"echo","code":3,"ignored":true})"});
  EchoRequest request(kEchoRequestSchema);
  request.application_data()->email = "user@example.com";
  request.application_data()->flag = true;
  // Turns the fields set above into the body to send, so it has to come after the last change to
  // application_data() and before Perform.
  request.UpdatePostFields();
  EchoResponse response(kEchoResponseSchema);
  Perform(request, response, "/echo");

  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(response.application_data()->kind, "echo");
  EXPECT_EQ(response.application_data()->code, 3);
  const std::vector<RecordedRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  // No set_method call was made: a JSON request goes out as POST, with its Content-Type, by
  // itself.
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // Compared byte for byte, so indentation, quoted field names, field order and the final newline
  // are all part of what is expected.
  EXPECT_EQ(seen[0].body, "{\n  \"email\": \"user@example.com\",\n  \"flag\": true\n}\n");
}

TEST_F(TransportCurlTest, EmptyAndInvalidJsonRepliesGiveDefaultData) {
  using EchoResponse = ResponseJson<velmora::test::fbs::EchoResponse>;
  // The empty body has to come first. log_ lasts for the whole loop, and the check that an empty
  // body logs no parse failure would not hold after a malformed one.
  for (const char* body : {"", "{\"kind\":", "<html>error</html>"}) {
    server_.SetReply(CannedReply{200, {}, body});
    Request request;
    EchoResponse response(kEchoResponseSchema);
    Perform(request, response);
    EXPECT_EQ(response.status(), 200) << body;
    EXPECT_TRUE(response.body_completed()) << body;
    EXPECT_TRUE(response.application_data()->kind.empty()) << body;
    EXPECT_EQ(log_.Contains("flatbuffers::Parser::Parse() failed: "), *body != '\0') << body;
  }
}

TEST_F(TransportCurlTest, OversizedReplyFailsAsCancelled) {
  // One byte more than a response accepts. The server answers 200, yet the caller sees 204, the
  // status this transport gives a cancelled transfer.
  server_.SetReply(CannedReply{200, {}, std::string(Response::kMaxBodyBytes + 1, 'x')});
  Request request;
  Response response;
  Perform(request, response);
  EXPECT_EQ(response.status(), 204);
  EXPECT_FALSE(response.body_completed());
  EXPECT_FALSE(request.completed());
}

TEST_F(TransportCurlTest, OnlyHttpAndHttpsAreAllowed) {
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/"}) {
    Request request;
    request.set_url(url);
    Response response;
    // Calls the transport directly because the fixture's Perform would replace the URL with one of
    // the test server.
    transport_.Perform(request, response);
    EXPECT_EQ(response.status(), 0) << url;
    EXPECT_TRUE(response.body().empty()) << url;
  }
}

TEST_F(TransportCurlTest, SeveralThreadsPerformAtOnce) {
  constexpr int kThreads = 6;
  constexpr int kPerThread = 8;
  // Echoes the body, so each caller can tell its own reply from that of another thread.
  server_.SetHandler([](const RecordedRequest& request) {
    return CannedReply{200, {}, request.body};
  });
  TransportCurl shared;  // two of the threads share one transport
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running;
    // the rest is shared by reference and outlives the joins below.
    threads.emplace_back([&, t] {
      TransportCurl own;
      // Threads 0 and 1 go through the shared transport and threads 2 to 5 through their own,
      // which covers both ways of overlapping in one run.
      Transport& transport = t < 2 ? static_cast<Transport&>(shared) : own;
      for (int i = 0; i < kPerThread; ++i) {
        // Thread and round make each body unique, such as "3:5" for round 5 of thread 3, so a
        // reply delivered to the wrong transfer is not counted as good.
        const std::string body = std::to_string(t) + ":" + std::to_string(i);
        Request request;
        request.set_method("POST");
        request.set_post_fields(body.c_str());
        request.set_url(server_.Url("/t").c_str());
        Response response;
        transport.Perform(request, response);
        if (response.status() == 200 && response.body() == body) ++good;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), kThreads * kPerThread);
  // 6 threads with 8 requests each make 48; a higher count would mean that some request was sent
  // twice.
  EXPECT_EQ(server_.request_count(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST_F(TransportCurlTest, CleanupWithTransferInFlightCompletesItAsCancelled) {
  constexpr int kInFlight = 3;
  server_.HoldReplies();
  struct Caller {
    TransportCurl transport;
    Request request;
    Response response;
    std::thread thread;
  };
  // The threads keep plain pointers to their Caller. Holding each one through unique_ptr keeps its
  // address fixed when the vector grows.
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < kInFlight; ++i) {
    auto caller = std::make_unique<Caller>();
    caller->request.set_url(server_.Url("/held").c_str());
    Caller* c = caller.get();
    c->thread = std::thread([c] { c->transport.Perform(c->request, c->response); });
    callers.push_back(std::move(caller));
  }
  // Waits until all three requests are at the server, so the cleanup meets transfers that are
  // really under way and not ones about to start.
  ASSERT_TRUE(server_.WaitForRequests(kInFlight, kWait));
  // The callers are still blocked in Perform and the replies are still held, so nothing but this
  // call can end the transfers.
  CleanupTransportCurl();
  initialized_ = false;
  // Joining comes before the results are read: the callers write them on their own threads.
  // ReleaseReplies waits until after the joins so that no reply can end a transfer first.
  for (auto& caller : callers) caller->thread.join();
  server_.ReleaseReplies();

  for (auto& caller : callers) {
    EXPECT_EQ(caller->response.status(), 204);
    EXPECT_FALSE(caller->request.completed());
    EXPECT_FALSE(caller->response.header_completed());
    EXPECT_FALSE(caller->response.body_completed());
  }

  // A transport outliving the background thread fails at once instead of hanging.
  Request late;
  Response late_response;
  Perform(late, late_response);
  EXPECT_EQ(late_response.status(), 204);
  // The status alone is the same as for a cancelled transfer; the error code and the log line
  // naming InitTransportCurl also have to be there.
  EXPECT_NE(late_response.sdk_error_code(), 0);
  EXPECT_TRUE(log_.Contains("InitTransportCurl"));

  // And a new start works again.
  InitTransportCurl();
  // Set again because TearDown now owes a cleanup for the second start.
  initialized_ = true;
  server_.ReleaseReplies();
  Request again;
  Response again_response;
  Perform(again, again_response);
  EXPECT_EQ(again_response.status(), 200);
}

// SetUp has already counted one start, so the count goes from 1 to 2 and back to 1 here. The
// transport must keep working, and TearDown releases the last one.
TEST_F(TransportCurlTest, InitIsReferenceCounted) {
  InitTransportCurl();
  CleanupTransportCurl();
  Request request;
  Response response;
  Perform(request, response);
  EXPECT_EQ(response.status(), 200);
}

// Holds no server of its own, since the kind of server differs by test. The certificates are
// shared by the server side and by the CA file the client is told to trust.
class TransportCurlTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certificates_.ok());
    InitTransportCurl();
  }
  void TearDown() override { CleanupTransportCurl(); }

  // Status of a GET to a server in `mode`, trusting `ca_file`.
  int StatusFrom(TestServer::Mode mode, const std::string& ca_file) {
    TestServer server(mode, &certificates_);
    if (!server.Start()) return -1;
    server.SetReply(CannedReply{200, {}, "secure"});
    TransportCurl transport;
    transport.set_ca_bundle(ca_file);
    Request request;
    request.set_url(server.Url("/tls").c_str());
    Response response;
    transport.Perform(request, response);
    server.Stop();
    if (response.status() == 200) {
      EXPECT_EQ(response.body(), "secure");
    }
    return response.status();
  }

  LogCapture log_;
  TestCertificates certificates_;
};

TEST_F(TransportCurlTlsTest, TestCaIsTrusted) {
  EXPECT_EQ(StatusFrom(TestServer::Mode::kHttps, certificates_.ca_file()), 200);
}

TEST_F(TransportCurlTlsTest, UntrustedCertificateIsRefused) {
  // The trusted CA file is the same as in TestCaIsTrusted; only the server's mode differs, so the
  // refusal must come from the server's certificate.
  EXPECT_EQ(StatusFrom(TestServer::Mode::kHttpsUntrusted, certificates_.ca_file()), 0);
  // Status 0 also stands for failures such as a refused connection, so the log has to show that
  // the certificate was the cause.
  EXPECT_TRUE(log_.Contains("certificate")) << "refused for another reason";
}

TEST_F(TransportCurlTlsTest, TestCaUnknownToTheDefaultStoreIsRefused) {
  // The same server as in TestCaIsTrusted, but with no CA file named, so the outcome rests on the
  // default store.
  EXPECT_EQ(StatusFrom(TestServer::Mode::kHttps, ""), 0);
  EXPECT_TRUE(log_.Contains("certificate")) << "refused for another reason";
}

TEST_F(TransportCurlTlsTest, DefaultCaBundleAppliesToNewTransports) {
  TestServer server(TestServer::Mode::kHttps, &certificates_);
  ASSERT_TRUE(server.Start());
  SetDefaultCaBundle(certificates_.ca_file());
  auto transport = CreateTransport();
  // Cleared before the transfer on purpose: the transport has to keep the bundle it was created
  // with. It also keeps the setting from reaching later tests.
  SetDefaultCaBundle("");
  Request request;
  request.set_url(server.Url("/").c_str());
  Response response;
  transport->Perform(request, response);
  EXPECT_EQ(response.status(), 200);
}

// A plain TEST, without the fixtures that call InitTransportCurl. A tried connection that is
// refused would end with status 0, so 204 shows that the transfer was not attempted.
TEST(TransportCurlNoInitTest, PerformWithoutInitFailsAtOnce) {
  LogCapture log;
  TransportCurl transport;
  Request request;
  request.set_url("http://127.0.0.1:1/");
  Response response;
  transport.Perform(request, response);
  EXPECT_EQ(response.status(), 204);
  EXPECT_FALSE(response.body_completed());
  EXPECT_TRUE(log.Contains("InitTransportCurl"));
}

}  // namespace
}  // namespace nimbus::rest

namespace nimbus::rest {
namespace {

// Shut until Open; a wait gives up after kWait, so a transport that never gets
// past it fails the test instead of hanging it.
class Gate {
 public:
  // The gate stays open after this, so a wait that begins later returns at once and the order of
  // Open and Wait does not matter.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  // Shuts it again; nobody may be waiting.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  // False when the wait gave up.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before sleeping and after each wake-up, so an earlier Open is not
    // missed and a spurious wake-up does not count as one.
    return opened_.wait_for(lock, kWait, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  // Guarded by mutex_ in every method.
  bool open_ = false;
};

// A request that tells when the transport has begun the transfer: it reads the
// body only once it has taken the transfer on, after any controller was handed out.
class StartSignallingRequest : public Request {
 public:
  // May run more than once for one transfer; opening an open gate changes nothing. The signal
  // depends on a body being read, which is why InFlight::Start sends a POST with text in it.
  std::size_t ReadBody(char* buffer, std::size_t capacity, bool* abort) override {
    started_.Open();
    return Request::ReadBody(buffer, capacity, abort);
  }
  bool WaitStarted() { return started_.Wait(); }

 private:
  Gate started_;
};

// A response that records every thread its callbacks ran on.
class ThreadRecordingResponse : public Response {
 public:
  bool ProcessHeader(const char* data, std::size_t length) override {
    Note();
    return Response::ProcessHeader(data, length);
  }
  bool ProcessBody(const char* data, std::size_t length) override {
    Note();
    return Response::ProcessBody(data, length);
  }
  void MarkCompleted() override {
    Note();
    Response::MarkCompleted();
  }
  void MarkFailed() override {
    Note();
    Response::MarkFailed();
  }
  // Returns a copy made under the lock, so the caller can compare it while callbacks may still be
  // adding to the set.
  std::set<std::thread::id> threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  // Runs first in each override, before the base class does the work. The lock is needed because a
  // transfer can move from its caller's thread to the background thread while the test reads the
  // set.
  void Note() {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.insert(std::this_thread::get_id());
  }
  mutable std::mutex mutex_;
  std::set<std::thread::id> threads_;
};

// Transfers that overlap: the server holds every reply to /held until the test
// opens the gate, and echoes the body of any other request at once.
class TransportCurlOverlapTest : public ::testing::Test {
 protected:
  // One transfer performed on a thread of its own.
  struct InFlight {
    TransportCurl transport;
    StartSignallingRequest request;
    ThreadRecordingResponse response;
    // Written on the transfer's thread. The test may look at it once WaitStarted has returned,
    // because it is handed out before the first ReadBody and the gate's mutex orders the two
    // threads.
    std::unique_ptr<Controller> controller;
    // Set only after PerformInternal has returned; atomic because the test reads it while the
    // thread may still be running.
    std::atomic<bool> done{false};
    std::thread thread;
    std::thread::id thread_id;  // kept: a joined thread has none

    // Everything on the request is set before the thread exists, so the new thread sees it
    // complete without a lock.
    void Start(const std::string& url, bool with_controller, std::int64_t timeout_ms) {
      request.set_method("POST");
      request.set_post_fields("in flight");
      request.set_url(url.c_str());
      request.set_timeout_ms(timeout_ms);
      thread = std::thread([this, with_controller] {
        transport.PerformInternal(&request, &response, with_controller ? &controller : nullptr);
        done = true;
      });
      thread_id = thread.get_id();
    }
    // A std::thread destroyed while joinable ends the process. Joining in the destructor body also
    // keeps the transport, request and response alive until the thread has stopped using them.
    ~InFlight() {
      if (thread.joinable()) thread.join();
    }
  };

  void SetUp() override {
    InitTransportCurl();
    // Both kinds of request go through this one handler. The result of Wait is not used: if the
    // gate stays shut for kWait, the reply is sent anyway and the server does not hang.
    server_.SetHandler([this](const RecordedRequest& request) {
      if (request.path != "/held") return CannedReply{200, {}, request.body};
      held_.Wait();
      return CannedReply{200, {}, "held"};
    });
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    // Opened before Stop so that a handler still waiting at the gate can finish.
    held_.Open();
    server_.Stop();
    if (initialized_) CleanupTransportCurl();
  }

  // Starts a transfer to /held on its own thread and waits until the server has it.
  std::unique_ptr<InFlight> StartHeld(bool with_controller = false,
                                      std::int64_t timeout_ms = Request::kDefaultTimeoutMs) {
    auto in_flight = std::make_unique<InFlight>();
    in_flight->Start(server_.Url("/held"), with_controller, timeout_ms);
    // The two waits cover different things: this one makes the controller readable, the next shows
    // that the request has arrived at the server.
    EXPECT_TRUE(in_flight->request.WaitStarted());
    // The server counts all requests of the test, so the target is a running total: with two held
    // transfers already started, the third waits for 3.
    EXPECT_TRUE(server_.WaitForRequests(++requests_, kWait));
    return in_flight;
  }

  // A POST of `body` to /quick on this thread; true when it came back echoed.
  bool QuickPost(const std::string& body, std::set<std::thread::id>* threads = nullptr) {
    Request request;
    request.set_method("POST");
    request.set_post_fields(body.c_str());
    request.set_url(server_.Url("/quick").c_str());
    ThreadRecordingResponse response;
    transport_.Perform(request, response);
    // Keeps the total in step with the server, so a later StartHeld does not take this request for
    // its own.
    ++requests_;
    if (threads != nullptr) *threads = response.threads();
    return response.status() == 200 && response.body() == body && request.completed();
  }

  Gate held_;  // before the server, whose handler waits at it
  LogCapture log_;
  TestServer server_;
  TransportCurl transport_;
  // Requests sent so far by StartHeld and QuickPost together.
  std::size_t requests_ = 0;
  bool initialized_ = true;
};

TEST_F(TransportCurlOverlapTest, ALoneTransferRunsOnItsCallersThread) {
  for (int i = 0; i < 3; ++i) {
    std::set<std::thread::id> threads;
    ASSERT_TRUE(QuickPost("alone " + std::to_string(i), &threads));
    // Equality with a set of one also rules out that a single callback ran elsewhere.
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
  }
}

TEST_F(TransportCurlOverlapTest, SyncPerformWhileOthersAreInFlight) {
  struct Case {
    const char* name;
    int in_flight;
    bool with_controller;
  };
  const Case cases[] = {
      {"one in flight, driven by its own caller", 1, false},
      {"one in flight with a controller", 1, true},
      {"two in flight, on the background thread", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<InFlight>> held;
    for (int i = 0; i < c.in_flight; ++i) held.push_back(StartHeld(c.with_controller));

    std::set<std::thread::id> quick_threads;
    // The gate is still shut, so this can succeed only if the new transfer does not wait for those
    // already in flight.
    EXPECT_TRUE(QuickPost(c.name, &quick_threads));
    for (const auto& in_flight : held) {
      EXPECT_FALSE(in_flight->done) << "a held transfer ended before its reply";
      // No transfer's callbacks ran on a thread performing another one.
      EXPECT_EQ(quick_threads.count(in_flight->thread_id), 0u);
    }

    // Opened only after the checks above, which need the held transfers to be unfinished.
    held_.Open();
    for (const auto& in_flight : held) {
      in_flight->thread.join();
      EXPECT_EQ(in_flight->response.status(), 200);
      EXPECT_EQ(in_flight->response.body(), "held");
      EXPECT_TRUE(in_flight->request.completed());
      const std::set<std::thread::id> threads = in_flight->response.threads();
      // The test's own thread was inside Perform for the quick request while these were in flight,
      // and it must not have served their callbacks.
      EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
      for (const auto& other : held) {
        // A transfer may have run on its own caller's thread, so only the other callers' threads
        // are ruled out.
        if (other != in_flight) {
          EXPECT_EQ(threads.count(other->thread_id), 0u);
        }
      }
    }
    // Everything has ended: the next lone transfer runs on its caller again.
    std::set<std::thread::id> after;
    EXPECT_TRUE(QuickPost("after", &after));
    EXPECT_EQ(after, std::set<std::thread::id>{std::this_thread::get_id()});
    // Shut for the next row. By now each held thread is joined with its reply, so no handler is
    // left waiting.
    held_.Close();
  }
}

TEST_F(TransportCurlOverlapTest, ControllerReachesATransferItsCallerDrives) {
  {
    SCOPED_TRACE("cancel");
    std::unique_ptr<InFlight> held = StartHeld(/*with_controller=*/true);
    ASSERT_NE(held->controller, nullptr);
    // True while there is a transfer to cancel; the second call, after the join, returns false
    // because it has ended.
    EXPECT_TRUE(held->controller->Cancel());
    held->thread.join();  // the reply is still held: only the cancel ends it
    EXPECT_EQ(held->response.status(), 204);
    EXPECT_FALSE(held->request.completed());
    EXPECT_FALSE(held->response.body_completed());
    EXPECT_FALSE(held->controller->Cancel());
  }
  {
    SCOPED_TRACE("pause and resume");
    std::unique_ptr<InFlight> held = StartHeld(/*with_controller=*/true);
    ASSERT_NE(held->controller, nullptr);
    EXPECT_TRUE(held->controller->Pause());
    EXPECT_TRUE(held->controller->IsPaused());
    EXPECT_TRUE(held->controller->Resume());
    EXPECT_FALSE(held->controller->IsPaused());
    // The reply is let through only after the resume, so a transfer left paused would not finish
    // with 200 and the whole body.
    held_.Open();
    held->thread.join();
    EXPECT_EQ(held->response.status(), 200);
    EXPECT_EQ(held->response.body(), "held");
    held_.Close();
  }
  // The transport is not left stuck on a handed-over transfer.
  EXPECT_TRUE(QuickPost("after"));
}

TEST_F(TransportCurlOverlapTest, ATransferHandedOverKeepsItsTimeout) {
  // One second leaves room for the quick request to overlap with this transfer before the timeout
  // runs out.
  std::unique_ptr<InFlight> held = StartHeld(/*with_controller=*/false, /*timeout_ms=*/1000);
  // Another transfer makes the first one move to the background thread.
  EXPECT_TRUE(QuickPost("meanwhile"));
  held->thread.join();  // the reply is still held: only the timeout ends it
  // 408 and not 204: after moving to another thread the transfer must still end as a timeout, not
  // as a cancellation.
  EXPECT_EQ(held->response.status(), 408);
  EXPECT_FALSE(held->request.completed());
  EXPECT_FALSE(held->response.body_completed());
}

TEST_F(TransportCurlOverlapTest, CleanupCancelsATransferItsCallerDrives) {
  std::unique_ptr<InFlight> held = StartHeld();
  // The gate is shut and the default timeout applies, so the join below depends on the cleanup
  // reaching a transfer that runs on another caller's thread.
  CleanupTransportCurl();
  initialized_ = false;
  held->thread.join();
  EXPECT_EQ(held->response.status(), 204);
  EXPECT_FALSE(held->request.completed());
  EXPECT_FALSE(held->response.body_completed());
}

}  // namespace
}  // namespace nimbus::rest

namespace nimbus::rest {
namespace {

using velmora::testing::RawHttpServer;

// Works on the bytes themselves: the server keeps each request as raw text and sends replies
// exactly as written, including ones that are not valid HTTP.
class TransportCurlProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitTransportCurl();
    ASSERT_TRUE(server_.Start());
    // Built after Start, since the port is read from the running server.
    host_ = "127.0.0.1:" + std::to_string(server_.port());
  }
  void TearDown() override {
    // ConnectionRefusedCompletesWithStatusZero has already stopped the server by this point, so
    // Stop has to accept a second call.
    server_.Stop();
    CleanupTransportCurl();
  }

  LogCapture log_;
  RawHttpServer server_;
  std::string host_;
  TransportCurl transport_;
};

TEST_F(TransportCurlProtocolTest, RequestBytes) {
  struct Case {
    const char* method;
    const char* path;
    std::vector<std::pair<const char*, const char*>> headers;  // in adding order
    const char* body;
    std::string expected;  // "{host}" stands for 127.0.0.1:<port>
    bool stream_body = false;
  };
  // Content-Type goes out ahead of X-Zed although it was added later, and the second X-Zed is
  // dropped. Added headers have no space after the colon. Requests without a body carry no
  // Content-Length, and a streamed body still announces its length, 8 for "streamed", instead of
  // being chunked.
  const Case cases[] = {
      {"GET", "/g?x=1", {}, "", "GET /g?x=1 HTTP/1.1\r\nHost: {host}\r\nAccept: */*\r\n\r\n"},
      {"post",
       "/p",
       {{"X-Zed", "z"}, {"Content-Type", "application/json"}, {"X-Zed", "again"}},
       "{\"a\":1}",
       "POST /p HTTP/1.1\r\nHost: {host}\r\nAccept: */*\r\nContent-Type:application/json\r\n"
       "X-Zed:z\r\nContent-Length: 7\r\n\r\n{\"a\":1}"},
      {"purge",
       "/c",
       {{"Content-Type", "text/plain"}},
       "x",
       "PURGE /c HTTP/1.1\r\nHost: {host}\r\nAccept: */*\r\nContent-Type:text/plain\r\n"
       "Content-Length: 1\r\n\r\nx"},
      {"delete", "/d", {}, "", "DELETE /d HTTP/1.1\r\nHost: {host}\r\nAccept: */*\r\n\r\n"},
      {"POST",
       "/s",
       {{"Content-Type", "application/json"}},
       "streamed",
       "POST /s HTTP/1.1\r\nHost: {host}\r\nAccept: */*\r\nContent-Type:application/json\r\n"
       "Content-Length: 8\r\n\r\nstreamed",
       true},
  };
  for (const Case& c : cases) {
    Request request;
    request.set_method(c.method);
    for (const auto& [name, value] : c.headers) request.add_header(name, value);
    request.set_post_fields(c.body);
    request.set_stream_body(c.stream_body);
    request.set_url(server_.Url(c.path).c_str());
    Response response;
    transport_.Perform(request, response);
    EXPECT_EQ(response.status(), 200) << c.method;
  }
  const std::vector<std::string> seen = server_.requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    std::string expected = cases[i].expected;
    // Replaces the six characters of "{host}". Every row must contain it, because find would
    // otherwise give npos and replace would throw.
    expected.replace(expected.find("{host}"), 6, host_);
    EXPECT_EQ(seen[i], expected) << cases[i].method;
  }
}

TEST_F(TransportCurlProtocolTest, ReplyBytes) {
  struct Case {
    const char* name;
    const char* reply;
    int status;
    const char* body;
    std::map<std::string, std::string> headers;
  };
  // Chunks of 3 and 2 bytes must arrive joined as "abcde", with the framing removed. A reply that
  // promises 10 bytes and brings 3 ends with status 0, yet keeps its headers and the "abc"
  // received. Without a Content-Length, closing the connection is a proper end and the 400 stands.
  const Case cases[] = {
      {"status line with reason, repeated header, date",
       "HTTP/1.1 418 I'm a teapot\r\nX-Dup: one\r\nX-Dup: two\r\n"
       "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi",
       418,
       "hi",
       {{"Connection", "close"},
        {"Content-Length", "2"},
        {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"X-Dup", "one"}}},
      {"HTTP/1.0, body until close",
       "HTTP/1.0 400 Bad Request\r\n\r\n{\"error\":1}",
       400,
       "{\"error\":1}",
       {}},
      {"chunked body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
       "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       200,
       "abcde",
       {{"Connection", "close"}, {"Transfer-Encoding", "chunked"}}},
      {"body cut short is not a 200",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc",
       0,
       "abc",
       {{"Connection", "close"}, {"Content-Length", "10"}}},
      {"not HTTP at all", "garbage\r\n\r\n", 0, "", {}},
  };
  for (const Case& c : cases) {
    server_.SetReply(c.reply);
    Request request;
    request.set_url(server_.Url("/r").c_str());
    Response response;
    transport_.Perform(request, response);
    EXPECT_EQ(response.status(), c.status) << c.name;
    EXPECT_EQ(response.body(), c.body) << c.name;
    // The whole map is compared, so a status line stored as a header or an invented entry would
    // fail the row.
    EXPECT_EQ(response.headers(), c.headers) << c.name;
    // Failures other than the timeout still end through MarkCompleted.
    EXPECT_TRUE(response.body_completed()) << c.name;
  }
}

TEST_F(TransportCurlProtocolTest, ControllerReportsBytesAfterTheTransfer) {
  server_.SetReply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
  struct Case {
    const char* method;
    std::string body;
    std::int64_t bytes;
  };
  // The count follows the direction of the payload: the GET reports the 5 bytes of "hello"
  // received, the POST its 1000 bytes sent and not 1005.
  const Case cases[] = {{"GET", "", 5}, {"POST", std::string(1000, 'u'), 1000}};
  for (const Case& c : cases) {
    Request request;
    request.set_method(c.method);
    request.set_post_fields(c.body.c_str());
    request.set_url(server_.Url("/c").c_str());
    Response response;
    std::unique_ptr<Controller> controller;
    // Returns only when the transfer is over; the controller belongs to the caller and can still
    // be asked about it afterwards.
    transport_.PerformInternal(&request, &response, &controller);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(response.status(), 200) << c.method;
    EXPECT_EQ(controller->TransferredBytes(), c.bytes) << c.method;
    EXPECT_EQ(controller->TotalBytes(), c.bytes) << c.method;
    EXPECT_FLOAT_EQ(controller->Progress(), 1.0f) << c.method;
    // The transfer is over: nothing left to control.
    EXPECT_FALSE(controller->Cancel());
    EXPECT_FALSE(controller->Pause());
    EXPECT_FALSE(controller->IsPaused());
  }
}

TEST_F(TransportCurlProtocolTest, ConnectionRefusedCompletesWithStatusZero) {
  // Taken while the server runs, so the URL names a port that really was in use and has no
  // listener after Stop.
  const std::string url = server_.Url("/");
  server_.Stop();
  Request request;
  request.set_url(url.c_str());
  Response response;
  transport_.Perform(request, response);
  // No HTTP status ever arrived, so it is 0. Both halves still count as completed, unlike after a
  // timeout or a cancellation, and a caller has to check the status as well.
  EXPECT_EQ(response.status(), 0);
  EXPECT_TRUE(response.body_completed());
  EXPECT_TRUE(request.completed());
}

}  // namespace
}  // namespace nimbus::rest
