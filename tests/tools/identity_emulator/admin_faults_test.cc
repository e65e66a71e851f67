// Admin calls (in C++ and over HTTP), fault injection and concurrent clients.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/identity_emulator/emulator_test_client.h"
#include "tools/identity_emulator/identity_emulator.h"
#include "tools/identity_emulator/identity_service.h"

namespace velmora::emulator::testing {
namespace {

using nlohmann::json;

// Runs a real emulator per test and checks it from outside: clients post to its identity
// endpoints, while control comes either through IdentityEmulator's own methods or through the HTTP
// admin paths under /emulator/v1/. The usual path is to sign up an account, change something by a
// control call, then repeat a client call and compare the status or error code. Faults follow the
// same pattern, being queued first and used up by later calls. Because the test framework builds a
// new fixture for each test, accounts, faults, settings and request counts start fresh. One test
// skips the sockets and calls IdentityService directly.
class AdminTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(emulator_.Start()) << emulator_.error(); }

  HttpReply Call(const std::string& endpoint, const json& body) {
    return CallEndpoint(emulator_.port(), endpoint, body);
  }
  // A null body, which is what both the default argument and an explicit nullptr give, is sent as
  // an empty string and not as the text null.
  HttpReply Admin(const std::string& method, const std::string& call, const json& body = {}) {
    return Send(emulator_.port(), method, "/emulator/v1/" + call, body.is_null() ? "" : body.dump());
  }
  json SignUp(const std::string& email) {
    return Call("signupNewUser", {{"email", email}, {"password", "secret1"}}).body;
  }
  HttpReply SignIn(const std::string& email, const std::string& password = "secret1") {
    return Call("verifyPassword", {{"email", email}, {"password", password}});
  }
  // Takes the body of a sign-up or sign-in, whose keys are camelCase; the reply to a refresh uses
  // id_token and expires_in instead, so it is read with different keys.
  HttpReply Refresh(const json& tokens) {
    return Call("token", {{"grantType", "refresh_token"}, {"refreshToken", tokens["refreshToken"]}});
  }

  IdentityEmulator emulator_;
};

TEST_F(AdminTest, ExpiredIdTokensRecoverThroughRefresh) {
  const json user = SignUp("e@example.com");
  ASSERT_TRUE(emulator_.ExpireIdTokens(user["localId"]));
  EXPECT_EQ(ErrorMessage(Call("getAccountInfo", {{"idToken", user["idToken"]}})), "TOKEN_EXPIRED");
  // Expiry hits the ID tokens already issued, while the refresh token stays usable and buys a new
  // ID token that is accepted.
  const HttpReply refreshed = Refresh(user);
  ASSERT_EQ(refreshed.status, 200) << refreshed.raw;
  EXPECT_EQ(Call("getAccountInfo", {{"idToken", refreshed.body["id_token"]}}).status, 200);
  EXPECT_FALSE(emulator_.ExpireIdTokens("no-such-uid"));
}

TEST_F(AdminTest, RevokedRefreshTokensAnswerTokenExpired) {
  const json user = SignUp("v@example.com");
  ASSERT_TRUE(emulator_.RevokeRefreshTokens(user["localId"]));
  // The code is the same one an expired ID token gets, so the endpoint that answered tells the two
  // cases apart.
  EXPECT_EQ(ErrorMessage(Refresh(user)), "TOKEN_EXPIRED");
  // A new sign-in gets a refresh token that works.
  const json again = SignIn("v@example.com").body;
  EXPECT_EQ(Refresh(again).status, 200);
}

TEST_F(AdminTest, DisabledAccountCannotSignInOrRefresh) {
  const json user = SignUp("d@example.com");
  ASSERT_TRUE(emulator_.DisableAccount(user["localId"]));
  EXPECT_EQ(ErrorMessage(SignIn("d@example.com")), "USER_DISABLED");
  EXPECT_EQ(ErrorMessage(Refresh(user)), "USER_DISABLED");
  EXPECT_EQ(ErrorMessage(Call("getAccountInfo", {{"idToken", user["idToken"]}})), "USER_DISABLED");
  // A wrong password still reads as a wrong password.
  EXPECT_EQ(ErrorMessage(SignIn("d@example.com", "wrong!!")), "INVALID_PASSWORD");

  // The :disable call also re-enables: disabled set to false lifts the block, and the old password
  // works again.
  ASSERT_EQ(Admin("POST", "accounts/" + user["localId"].get<std::string>() + ":disable",
                  {{"disabled", false}}).status,
            200);
  EXPECT_EQ(SignIn("d@example.com").status, 200);
}

TEST_F(AdminTest, TokenLifetimeApplies) {
  emulator_.SetTokenLifetime(std::chrono::seconds(90));
  const json user = SignUp("l@example.com");
  EXPECT_EQ(user["expiresIn"], "90");
  const json claims = JwtClaims(user["idToken"]);
  EXPECT_EQ(claims["exp"].get<long long>() - claims["iat"].get<long long>(), 90);

  const HttpReply config = Admin("POST", "config", {{"tokenLifetimeSeconds", 120}});
  ASSERT_EQ(config.status, 200) << config.raw;
  EXPECT_EQ(config.body["tokenLifetimeSeconds"], 120);
  // The account was created under the 90 second setting but its refreshed token lasts 120, so the
  // lifetime is taken when a token is issued, not fixed at sign-up.
  EXPECT_EQ(Refresh(user).body["expires_in"], "120");
  EXPECT_EQ(Admin("POST", "config", {{"tokenLifetimeSeconds", -5}}).status, 400);
}

TEST_F(AdminTest, SwitchedOffSignInMethodsAreNotAllowed) {
  // The account has to exist before the password method goes off, since sign-up with a password is
  // refused afterwards too.
  SignUp("m@example.com");
  emulator_.SetSignInMethodEnabled(kMethodPassword, false);
  emulator_.SetSignInMethodEnabled(kMethodAnonymous, false);
  ASSERT_EQ(Admin("POST", "config", {{"signInMethods", {{"customToken", false}, {"idp.example", false}}}}).status,
            200);
  EXPECT_EQ(ErrorMessage(SignIn("m@example.com")), "OPERATION_NOT_ALLOWED");
  EXPECT_EQ(ErrorMessage(Call("signupNewUser", {{"email", "n@example.com"}, {"password", "secret1"}})),
            "OPERATION_NOT_ALLOWED");
  // A sign-up without email and password is an anonymous one, so the same endpoint is governed by
  // a different switch here.
  EXPECT_EQ(ErrorMessage(Call("signupNewUser", json::object())), "OPERATION_NOT_ALLOWED");
  EXPECT_EQ(ErrorMessage(Call("verifyCustomToken", {{"token", "a.b.c"}})), "OPERATION_NOT_ALLOWED");
  EXPECT_EQ(ErrorMessage(Call("verifyAssertion", {{"postBody", "providerId=idp.example&access_token=t"}})),
            "OPERATION_NOT_ALLOWED");
  // Other providers still work.
  EXPECT_EQ(Call("verifyAssertion", {{"postBody", "providerId=other.example&access_token=t"}}).status, 200);

  emulator_.SetSignInMethodEnabled(kMethodPassword, true);
  EXPECT_EQ(SignIn("m@example.com").status, 200);
}

TEST_F(AdminTest, RepeatedWrongPasswordsLockTheAccount) {
  SignUp("t@example.com");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ErrorMessage(SignIn("t@example.com", "wrong!!")), "INVALID_PASSWORD");
  // This attempt uses the right password: after five failures the lock wins over a correct one.
  const std::string locked = ErrorMessage(SignIn("t@example.com"));
  EXPECT_EQ(locked.rfind("TOO_MANY_ATTEMPTS_TRY_LATER", 0), 0u) << locked;
  // Other accounts are not affected.
  SignUp("u@example.com");
  EXPECT_EQ(SignIn("u@example.com").status, 200);
}

TEST_F(AdminTest, AdminOverHttpListsClearsAndShowsOobCodes) {
  const json user = SignUp("h@example.com");
  ASSERT_EQ(Call("getOobConfirmationCode", {{"requestType", "PASSWORD_RESET"}, {"email", "h@example.com"}}).status,
            200);
  HttpReply reply = Admin("GET", "accounts", nullptr);
  ASSERT_EQ(reply.status, 200) << reply.raw;
  ASSERT_EQ(reply.body["accounts"].size(), 1u);
  EXPECT_EQ(reply.body["accounts"][0]["localId"], user["localId"]);
  EXPECT_FALSE(reply.body["accounts"][0].contains("passwordHash"));
  // Searching the raw text also catches a hash under another key or deeper in the reply.
  EXPECT_EQ(reply.raw.find("pbkdf2"), std::string::npos);

  reply = Admin("GET", "oobCodes", nullptr);
  ASSERT_EQ(reply.body["oobCodes"].size(), 1u);
  EXPECT_EQ(reply.body["oobCodes"][0]["requestType"], "PASSWORD_RESET");

  ASSERT_EQ(Admin("POST", "accounts/" + user["localId"].get<std::string>() + ":expireIdTokens").status, 200);
  EXPECT_EQ(ErrorMessage(Call("getAccountInfo", {{"idToken", user["idToken"]}})), "TOKEN_EXPIRED");
  ASSERT_EQ(Admin("POST", "accounts/" + user["localId"].get<std::string>() + ":revokeRefreshTokens").status, 200);
  EXPECT_EQ(ErrorMessage(Refresh(user)), "TOKEN_EXPIRED");
  EXPECT_EQ(Admin("POST", "accounts/nobody:disable").status, 404);
  EXPECT_EQ(Admin("POST", "launch").status, 404);
  EXPECT_EQ(Admin("PUT", "accounts").status, 405);
  EXPECT_EQ(Admin("POST", "faults", {{"endpoint", "token"}, {"kind", "meteor"}}).status, 400);

  reply = Admin("GET", "requests", nullptr);
  ASSERT_EQ(reply.status, 200) << reply.raw;
  EXPECT_EQ(reply.body["requestCounts"]["getOobConfirmationCode"], 1);
  // The single getAccountInfo call was answered with TOKEN_EXPIRED, so a refused call is counted
  // as well.
  EXPECT_EQ(reply.body["requestCounts"]["getAccountInfo"], 1);
  ASSERT_EQ(Admin("DELETE", "requests").status, 200);
  EXPECT_EQ(emulator_.RequestCount("getAccountInfo"), 0u);

  ASSERT_EQ(Admin("DELETE", "accounts").status, 200);
  EXPECT_TRUE(emulator_.ListAccounts().empty());
}

TEST_F(AdminTest, AccountListingComesInBoundedPages) {
  for (int i = 0; i < 250; ++i) ASSERT_EQ(Call("signupNewUser", json::object()).status, 200);
  HttpReply page = Admin("GET", "accounts", nullptr);
  ASSERT_EQ(page.status, 200) << page.raw;
  EXPECT_EQ(page.body["accounts"].size(), IdentityService::kDefaultAccountPageSize);
  std::set<std::string> seen;
  std::string query = "?pageSize=" + std::to_string(IdentityService::kMaxAccountPageSize);
  // Ten rounds are a cap that keeps a nextPageToken which never ends from looping forever. Since a
  // size of 201 is refused below, a page holds at most 200 accounts, so 250 need at least two
  // rounds.
  for (int pages = 0; pages < 10; ++pages) {
    page = Admin("GET", "accounts" + query, nullptr);
    ASSERT_EQ(page.status, 200) << page.raw;
    EXPECT_LE(page.body["accounts"].size(), IdentityService::kMaxAccountPageSize);
    for (const json& account : page.body["accounts"]) seen.insert(account["localId"].get<std::string>());
    if (!page.body.contains("nextPageToken")) break;
    query = "?pageSize=" + std::to_string(IdentityService::kMaxAccountPageSize) +
            "&pageToken=" + page.body["nextPageToken"].get<std::string>();
  }
  EXPECT_EQ(seen.size(), 250u);
  // Sizes out of range are refused, not clamped: zero, one over 200, a negative, a non-number and
  // a value too large for 32 bits.
  for (const char* size : {"0", "201", "-1", "x", "99999999999"}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(Admin("GET", std::string("accounts?pageSize=") + size, nullptr).status, 400);
  }
}

// What a web page in a local browser can send: simple posts, other Host names
// (DNS rebinding) and cross-origin admin calls. None of them reaches anything.
TEST_F(AdminTest, BrowserRequestsFromOtherPagesChangeAndShowNothing) {
  const std::string port = std::to_string(emulator_.port());
  const std::string signup = IdentityEmulator::EndpointPath("signupNewUser") + "?key=k";
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    httplib::Headers headers;
    const char* content_type;
    int status;
  };
  const std::vector<Case> cases = {
      {"rebound Host reads the accounts", "GET", "/emulator/v1/accounts", {{"Host", "evil.example:" + port}}, "", 403},
      {"rebound Host without a port", "GET", "/emulator/v1/oobCodes", {{"Host", "127.0.0.1"}}, "", 403},
      {"another port", "GET", "/emulator/v1/oobCodes", {{"Host", "127.0.0.1:1" + port}}, "", 403},
      {"cross-origin admin post", "POST", "/emulator/v1/faults", {{"Origin", "http://evil.example"}},
       "application/json", 403},
      {"opaque origin", "POST", "/emulator/v1/config", {{"Origin", "null"}}, "application/json", 403},
      {"plain text sign-up", "POST", signup, {{"Origin", "http://evil.example"}}, "text/plain", 400},
      {"form sign-up", "POST", signup, {}, "application/x-www-form-urlencoded", 400},
      {"sign-up without a type", "POST", signup, {}, "", 400},
  };
  // The posts carry this body, so a fault call that slipped through would queue a delay of 600000
  // ms, ten minutes, on every endpoint, and the sign-ups at the end would stall.
  const std::string fault = R"({"endpoint": "*", "kind": "delay", "delayMs": 600000})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Client client("127.0.0.1", emulator_.port());
    httplib::Result result = std::string(c.method) == "GET"
                                 ? client.Get(c.path, c.headers)
                                 : client.Post(c.path, c.headers, fault, c.content_type);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status) << result->body;
  }
  EXPECT_TRUE(emulator_.ListAccounts().empty());
  // Zero means the refused sign-ups were turned away before being counted, unlike calls that fail
  // inside an endpoint.
  EXPECT_EQ(emulator_.RequestCount("signupNewUser"), 0u);
  // No delay was queued, and our own names and origin are served.
  for (const std::string& host : {"localhost:" + port, "127.0.0.1:" + port, "[::1]:" + port}) {
    httplib::Client client("127.0.0.1", emulator_.port());
    httplib::Result result = client.Post(signup, {{"Host", host}, {"Origin", "http://" + host}}, "{}",
                                         "application/json");
    ASSERT_TRUE(result) << host;
    EXPECT_EQ(result->status, 200) << host;
  }
  httplib::Client client("127.0.0.1", emulator_.port());
  httplib::Result own = client.Post("/emulator/v1/faults", {{"Origin", "http://localhost:" + port}},
                                    R"({"endpoint": "token", "kind": "status"})", "application/json");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200) << own->body;
}

// The other tests here connect over loopback, so a request from elsewhere is imitated by calling
// Handle with from_loopback cleared. A delete is used because it would change state if it were let
// in.
TEST(AdminAccessTest, AdminCallsAreRefusedToOtherPeers) {
  IdentityService service{EmulatorOptions{}};
  ServiceRequest request;
  request.method = "DELETE";
  request.path = "/emulator/v1/accounts";
  request.from_loopback = false;
  EXPECT_EQ(service.Handle(request).status, 403);
}

// Adds nothing to the fixture; a separate class gives the fault tests their own suite name for
// filtering.
class FaultTest : public AdminTest {};

TEST_F(FaultTest, StatusFaultAnswersTheNextRequestsThenStops) {
  Fault fault;
  fault.status = 503;
  fault.body = R"({"error":{"code":503,"message":"UNAVAILABLE"}})";
  ASSERT_TRUE(emulator_.InjectFault("signupNewUser", fault, 2));
  fault.status = 500;
  fault.body.clear();
  // Queued behind the first fault and, with no count given, used once: calls one and two get 503,
  // call three gets 500 and call four is served.
  ASSERT_TRUE(emulator_.InjectFault("signupNewUser", fault));
  for (int i = 0; i < 2; ++i) {
    const HttpReply reply = Call("signupNewUser", json::object());
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(ErrorMessage(reply), "UNAVAILABLE");
  }
  const HttpReply empty = Call("signupNewUser", json::object());
  EXPECT_EQ(empty.status, 500);
  EXPECT_EQ(empty.raw, "");
  EXPECT_TRUE(emulator_.ListAccounts().empty());
  EXPECT_EQ(Call("signupNewUser", json::object()).status, 200);
  // Two 503 replies, one 500 and one success make four, so faulted calls are counted too.
  EXPECT_EQ(emulator_.RequestCount("signupNewUser"), 4u);
}

TEST_F(FaultTest, FaultsAreScopedToTheirEndpointOrAll) {
  Fault fault;
  fault.status = 500;
  ASSERT_TRUE(emulator_.InjectFault("token", fault));
  // A call to another endpoint passes by the token fault without using it up, which is why the
  // token call after it still gets 500.
  EXPECT_EQ(Call("signupNewUser", json::object()).status, 200);
  EXPECT_EQ(Call("token", json::object()).status, 500);

  ASSERT_EQ(Admin("POST", "faults", {{"endpoint", "*"}, {"kind", "status"}, {"status", 502}, {"count", 2}}).status,
            200);
  // The count of 2 is shared by all endpoints, not kept for each: createAuthUri and token take one
  // each, and the sign-up after them is served.
  EXPECT_EQ(Call("createAuthUri", {{"identifier", "a@example.com"}}).status, 502);
  EXPECT_EQ(Call("token", json::object()).status, 502);
  EXPECT_EQ(Call("signupNewUser", json::object()).status, 200);

  ASSERT_TRUE(emulator_.InjectFault("token", fault, 5));
  ASSERT_EQ(Admin("DELETE", "faults").status, 200);
  // The empty body may still be refused, so the check is only that the reply is not the injected
  // 500.
  EXPECT_NE(Call("token", json::object()).status, 500);
}

TEST_F(FaultTest, MalformedAndOversizedBodies) {
  Fault malformed;
  malformed.kind = Fault::Kind::kMalformedJson;
  ASSERT_TRUE(emulator_.InjectFault("verifyPassword", malformed));
  HttpReply reply = SignIn("x@example.com");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.is_discarded()) << reply.raw;

  Fault oversized;
  oversized.kind = Fault::Kind::kOversizedBody;
  oversized.body_bytes = 300000;
  ASSERT_TRUE(emulator_.InjectFault("verifyPassword", oversized));
  reply = SignIn("x@example.com");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.raw.size(), 300000u);
  EXPECT_TRUE(reply.body.is_object());  // valid JSON, only too large

  // The default size is one byte over the client's cap.
  EXPECT_EQ(Fault{}.body_bytes, 16u * 1024 * 1024 + 1);
}

TEST_F(FaultTest, DroppedConnectionFailsTheTransferAndChangesNothing) {
  Fault drop;
  drop.kind = Fault::Kind::kDropConnection;
  ASSERT_TRUE(emulator_.InjectFault("signupNewUser", drop));
  // The connection closes without a reply, so the client has no status to read and only
  // transferred can be checked.
  EXPECT_FALSE(Call("signupNewUser", json::object()).transferred);
  EXPECT_TRUE(emulator_.ListAccounts().empty());
  EXPECT_EQ(Call("signupNewUser", json::object()).status, 200);
}

TEST_F(FaultTest, DelayedReplyIsAnsweredNormallyAndCutShortByStop) {
  Fault delay;
  delay.kind = Fault::Kind::kDelay;
  delay.delay = std::chrono::milliseconds(1);
  ASSERT_TRUE(emulator_.InjectFault("signupNewUser", delay));
  EXPECT_EQ(Call("signupNewUser", json::object()).status, 200);

  // A very long delay: Stop must not wait for it.
  delay.delay = std::chrono::minutes(10);
  ASSERT_TRUE(emulator_.InjectFault("signupNewUser", delay));
  const int port = emulator_.port();
  std::future<HttpReply> pending =
      std::async(std::launch::async, [port] { return CallEndpoint(port, "signupNewUser", json::object()); });
  // Wait until the request has reached the service, then stop.
  while (emulator_.RequestCount("signupNewUser") < 2) std::this_thread::yield();
  // The wait is for a count of 2 because the short delayed call was the first; reaching it shows
  // that a request is counted before its delay ends.
  emulator_.Stop();
  pending.get();  // returns (answered or cut), never hangs for the delay
}

TEST_F(AdminTest, ConcurrentSignUpsLoseNoAccount) {
  constexpr int kThreads = 6;
  constexpr int kPerThread = 15;
  std::vector<std::thread> threads;
  // Sized before the threads start, so the outer vector never reallocates and a thread appends
  // only to its own list, which needs no lock.
  std::vector<std::vector<std::string>> uids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &uids] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string email = "c" + std::to_string(t) + "-" + std::to_string(i) + "@example.com";
        const HttpReply reply = Call("signupNewUser", {{"email", email}, {"password", "secret1"}});
        if (reply.status == 200) uids[t].push_back(reply.body["localId"]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (const auto& list : uids) {
    EXPECT_EQ(list.size(), static_cast<std::size_t>(kPerThread));
    distinct.insert(list.begin(), list.end());
  }
  // 6 threads with 15 sign-ups each make 90, expected both as distinct ids and as listed accounts,
  // so a shared id or a lost write shows.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(emulator_.ListAccounts().size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST_F(AdminTest, KeptAliveClientsAreServedTogetherAndDoNotHoldUpStop) {
  // More idle kept-alive connections than a small worker pool would hold.
  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (int i = 0; i < 12; ++i) {
    // The vector keeps the clients, and so their sockets, alive until the test ends, which is
    // after Stop.
    clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", emulator_.port()));
    clients.back()->set_keep_alive(true);
    const httplib::Result result = clients.back()->Post(
        (IdentityEmulator::EndpointPath("signupNewUser") + "?key=k").c_str(), "{}", "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
  }
  EXPECT_EQ(emulator_.ListAccounts().size(), 12u);
  emulator_.Stop();  // must return while the connections are still open
}

}  // namespace
}  // namespace velmora::emulator::testing
