// TransportCurl end to end against a local HTTP / HTTPS server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "echo_request_generated.h"
#include "echo_response_generated.h"
#include "echo_schemas.h"
#include "nimbus/rest/request_json.h"
#include "nimbus/rest/response_json.h"
#include "nimbus/rest/transport_curl.h"
#include "tests/nimbus/rest/log_capture.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_server.h"

namespace nimbus::rest {
namespace {

using velmora::testing::CannedReply;
using velmora::testing::RecordedRequest;
using velmora::testing::TestCertificates;
using velmora::testing::TestServer;

constexpr std::chrono::seconds kWait(30);

class TransportCurlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitTransportCurl();
    ASSERT_TRUE(server_.Start());
  }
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
  const std::int64_t before = std::time(nullptr);
  Request request;
  Response response;
  Perform(request, response);
  EXPECT_EQ(response.headers().count("Date"), 0u);
  EXPECT_GE(response.server_timestamp(), before);
  EXPECT_LE(response.server_timestamp(), std::time(nullptr));
}

TEST_F(TransportCurlTest, ErrorStatusesAndRepeatedHeaders) {
  for (int status : {400, 404, 500, 503}) {
    server_.SetReply(CannedReply{status, {{"X-Repeat", "first"}, {"X-Repeat", "second"}}, "{}"});
    Request request;
    Response response;
    Perform(request, response);
    EXPECT_EQ(response.status(), status);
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
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, cases[i].sent_method);
    EXPECT_EQ(seen[i].body, cases[i].body) << cases[i].method;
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
  EXPECT_EQ(seen[0].header_count("X-Twice"), 1u);
  EXPECT_EQ(seen[0].header("X-Twice"), "first");
  EXPECT_EQ(seen[0].header("X-Other"), "value with spaces");
}

TEST_F(TransportCurlTest, TimeoutGives408AndFailsBothHalves) {
  using EchoResponse = ResponseJson<velmora::test::fbs::EchoResponse>;
  server_.SetReply(CannedReply{200, {}, R"({"kind":"late"})"});
  server_.HoldReplies();
  Request request;
  request.set_timeout_ms(200);
  EchoResponse response(kEchoResponseSchema);
  Perform(request, response);
  server_.ReleaseReplies();

  EXPECT_EQ(response.status(), 408);
  EXPECT_FALSE(request.completed());
  EXPECT_FALSE(response.header_completed());
  EXPECT_FALSE(response.body_completed());
  EXPECT_TRUE(response.application_data()->kind.empty());
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(TransportCurlTest, JsonRoundTrip) {
  using EchoRequest = RequestJson<velmora::test::fbs::EchoRequest>;
  using EchoResponse = ResponseJson<velmora::test::fbs::EchoResponse>;
  server_.SetReply(CannedReply{200, {}, R"({"kind":"echo","code":3,"ignored":true})"});
  EchoRequest request(kEchoRequestSchema);
  request.application_data()->email = "user@example.com";
  request.application_data()->flag = true;
  request.UpdatePostFields();
  EchoResponse response(kEchoResponseSchema);
  Perform(request, response, "/echo");

  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(response.application_data()->kind, "echo");
  EXPECT_EQ(response.application_data()->code, 3);
  const std::vector<RecordedRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, "{\n  \"email\": \"user@example.com\",\n  \"flag\": true\n}\n");
}

TEST_F(TransportCurlTest, EmptyAndInvalidJsonRepliesGiveDefaultData) {
  using EchoResponse = ResponseJson<velmora::test::fbs::EchoResponse>;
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
    transport_.Perform(request, response);
    EXPECT_EQ(response.status(), 0) << url;
    EXPECT_TRUE(response.body().empty()) << url;
  }
}

TEST_F(TransportCurlTest, SeveralThreadsPerformAtOnce) {
  constexpr int kThreads = 6;
  constexpr int kPerThread = 8;
  server_.SetHandler([](const RecordedRequest& request) {
    return CannedReply{200, {}, request.body};
  });
  TransportCurl shared;  // two of the threads share one transport
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TransportCurl own;
      Transport& transport = t < 2 ? static_cast<Transport&>(shared) : own;
      for (int i = 0; i < kPerThread; ++i) {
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
  EXPECT_EQ(server_.request_count(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST_F(TransportCurlTest, CleanupWithTransferInFlightCompletesItAsCancelled) {
  server_.HoldReplies();
  Request request;
  Response response;
  std::thread caller([&] { Perform(request, response); });
  ASSERT_TRUE(server_.WaitForRequests(1, kWait));
  CleanupTransportCurl();
  initialized_ = false;
  caller.join();
  server_.ReleaseReplies();

  EXPECT_EQ(response.status(), 204);
  EXPECT_FALSE(request.completed());
  EXPECT_FALSE(response.header_completed());
  EXPECT_FALSE(response.body_completed());

  // A transport outliving the background thread fails at once instead of hanging.
  Request late;
  Response late_response;
  Perform(late, late_response);
  EXPECT_EQ(late_response.status(), 204);
  EXPECT_NE(late_response.sdk_error_code(), 0);
  EXPECT_TRUE(log_.Contains("InitTransportCurl"));

  // And a new start works again.
  InitTransportCurl();
  initialized_ = true;
  server_.ReleaseReplies();
  Request again;
  Response again_response;
  Perform(again, again_response);
  EXPECT_EQ(again_response.status(), 200);
}

TEST_F(TransportCurlTest, InitIsReferenceCounted) {
  InitTransportCurl();
  CleanupTransportCurl();
  Request request;
  Response response;
  Perform(request, response);
  EXPECT_EQ(response.status(), 200);
}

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
  EXPECT_EQ(StatusFrom(TestServer::Mode::kHttpsUntrusted, certificates_.ca_file()), 0);
  EXPECT_TRUE(log_.Contains("certificate")) << "refused for another reason";
}

TEST_F(TransportCurlTlsTest, TestCaUnknownToTheDefaultStoreIsRefused) {
  EXPECT_EQ(StatusFrom(TestServer::Mode::kHttps, ""), 0);
  EXPECT_TRUE(log_.Contains("certificate")) << "refused for another reason";
}

TEST_F(TransportCurlTlsTest, DefaultCaBundleAppliesToNewTransports) {
  TestServer server(TestServer::Mode::kHttps, &certificates_);
  ASSERT_TRUE(server.Start());
  SetDefaultCaBundle(certificates_.ca_file());
  auto transport = CreateTransport();
  SetDefaultCaBundle("");
  Request request;
  request.set_url(server.Url("/").c_str());
  Response response;
  transport->Perform(request, response);
  EXPECT_EQ(response.status(), 200);
}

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
