// Production requests go over HTTPS with the peer verified, against a local HTTPS server.
#include <gtest/gtest.h>

#include <string>

#include "nimbus/auth/service_hosts.h"
#include "nimbus/auth/rpc/verify_password.h"
#include "nimbus/rest/transport_curl.h"
#include "tests/nimbus/auth/auth_rpc_test_support.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_server.h"

namespace nimbus::auth {
namespace {

using testing::AuthRpcTest;
using testing::Json;
using testing::Quoted;

// Takes a password sign-in built for the production host, sends it through a curl transport to a
// local HTTPS server, and compares what that server recorded with the expected method, target,
// content type and body.
const std::string kIdentity = kIdentityServiceHost;

TEST_F(AuthRpcTest, ProductionGoesOverVerifiedHttps) {
  velmora::testing::TestCertificates certificates;
  ASSERT_TRUE(certificates.ok());
  velmora::testing::TestServer server(velmora::testing::TestServer::Mode::kHttps, &certificates);
  ASSERT_TRUE(server.Start());
  VerifyPasswordRequest request(*app_, kApiKey, "a@b.example", "pw");
  const std::string production = "https://" + kIdentity;
  // Guards the substr below: rfind from position 0 can match only at the very start, so a result
  // of 0 proves that the part cut off is exactly the production origin.
  ASSERT_EQ(request.url().rfind(production, 0), 0u) << request.url();
  // Same path and query, but the local server's origin stands in for the host.
  const std::string local_url = server.Url("") + request.url().substr(production.size());
  request.set_url(local_url.c_str());
  rest::TransportCurl transport;
  // The server uses the test certificates, so the transport needs their CA file before Perform in
  // order to verify it.
  transport.set_ca_bundle(certificates.ca_file());
  VerifyPasswordResponse response;
  transport.Perform(request, response);
  server.Stop();
  ASSERT_EQ(response.status(), 200);
  const auto seen = server.requests();
  // ASSERT leaves the test here, so seen[0] is not read from an empty list.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/identity/v3/relyingparty/verifyPassword?key=test-api-key");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, Json({{"email", Quoted("a@b.example")},
                                {"password", Quoted("pw")},
                                {"returnSecureToken", "true"}}));
}

}  // namespace
}  // namespace nimbus::auth
