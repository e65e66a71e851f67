// Identity-service requests: exact bytes on the wire, URL rules, encoding, heartbeat.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nimbus/auth/rpc/create_auth_uri.h"
#include "nimbus/auth/rpc/delete_account.h"
#include "nimbus/auth/rpc/email_link_signin.h"
#include "nimbus/auth/rpc/get_account_info.h"
#include "nimbus/auth/rpc/get_oob_confirmation_code.h"
#include "nimbus/auth/provider_credentials.h"
#include "nimbus/auth/rpc/reset_password.h"
#include "nimbus/auth/rpc/schemas.h"
#include "nimbus/auth/rpc/secure_token.h"
#include "nimbus/auth/service_hosts.h"
#include "nimbus/auth/rpc/set_account_info.h"
#include "nimbus/auth/rpc/sign_up.h"
#include "nimbus/auth/rpc/verify_assertion.h"
#include "nimbus/auth/rpc/verify_custom_token.h"
#include "nimbus/auth/rpc/verify_password.h"
#include "nimbus/rest/transport_curl.h"
#include "tests/nimbus/auth/auth_rpc_test_support.h"
#include "tests/support/raw_http_server.h"

namespace nimbus::auth {
namespace {

using testing::AuthRpcTest;
using testing::Json;
using testing::Quoted;
using testing::ScopedEnv;
using testing::SetTestEmulator;
using velmora::testing::RawHttpServer;

// Builds identity-service requests and checks their URL, headers and JSON body. Some tests send
// the request to a local raw server and compare the bytes that arrive; the others read the request
// object without sending it. The table-driven tests loop over cases, setting up the emulator,
// environment or log before they construct a request, because the URL, the body and the logged
// errors are checked as construction left them. Later tests cover invalid text, concurrent use of
// the shared parser and the heartbeat headers.
const std::string kIdentity = kIdentityServiceHost;
const std::string kRelyingParty = "/" + kIdentity + "/identity/v3/relyingparty/";


class AuthRequestBytesTest : public AuthRpcTest {
 protected:
  // The base fixture is set up first, then the server. If Start fails, the fatal assertion makes
  // gtest skip the test body but still run TearDown.
  void SetUp() override {
    AuthRpcTest::SetUp();
    ASSERT_TRUE(server_.Start());
    // The port is read after Start, once the server is listening.
    host_ = "127.0.0.1:" + std::to_string(server_.port());
    SetTestEmulator(host_);
  }
  // Undoes SetUp in reverse: the server stops while the base fixture is still in place.
  void TearDown() override {
    server_.Stop();
    AuthRpcTest::TearDown();
  }

  std::string Send(AuthRequest& request) {
    const std::size_t before = server_.requests().size();
    AuthResponse response;
    testing::PerformOnce(request, response);
    EXPECT_EQ(response.status(), 200) << request.url();
    const std::vector<std::string> seen = server_.requests();
    return seen.size() == before + 1 ? seen.back() : std::string();
  }

  // Puts together the whole message in the order the headers are sent. extra_headers is either
  // empty or complete lines with their own "\r\n", and lands between Content-Type and
  // Content-Length. The missing space after "Content-Type:" is deliberate in the comparison: the
  // Host, Accept and Content-Length lines have one, and a single differing byte fails the test.
  std::string Expected(const std::string& target, const std::string& extra_headers,
                       const std::string& body) const {
    return "POST " + target + " HTTP/1.1\r\nHost: " + host_ +
           "\r\nAccept: */*\r\nContent-Type:application/json\r\n" + extra_headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // The tests on this fixture set no reply, so they rely on the server's default answer having
  // status 200, which Send checks.
  RawHttpServer server_;
  // Address and port without a scheme. It serves as the emulator setting, as the Host header and
  // as part of the expected URLs, and is filled in by SetUp.
  std::string host_;
};

TEST_F(AuthRequestBytesTest, EveryRequestClass) {
  App& app = *app_;
  const char* key = kApiKey;
  struct Case {
    const char* name;
    std::function<std::unique_ptr<AuthRequest>()> make;
    std::string target;
    std::string headers;
    std::string body;
  };
  const std::string verify_assertion_url =
      "http://" + host_ + kRelyingParty + "verifyAssertion?key=" + key;
  const Case cases[] = {
      {"createAuthUri",
       [&] { return std::make_unique<CreateAuthUriRequest>(app, key, "a@b.example"); },
       kRelyingParty + "createAuthUri?key=test-api-key", "",
       Json({{"identifier", Quoted("a@b.example")},
             {"continueUri", Quoted(std::string("http://") + kLoopbackHost)}})},
      {"createAuthUri for a provider's page",
       [&] {
         return CreateAuthUriRequest::ForProvider(
             app, key, "orbit.com", "http://127.0.0.1:5555/0123abcd", {"email", "", "profile"},
             {{"prompt", "select \"account\""}, {"hd", "example.org"}});
       },
       kRelyingParty + "createAuthUri?key=test-api-key", "",
       Json({{"continueUri", Quoted("http://127.0.0.1:5555/0123abcd")},
             {"providerId", Quoted("orbit.com")},
             {"oauthScope", Quoted("email profile")},
             {"customParameter", R"({"hd":"example.org","prompt":"select \"account\""})"}})},
      {"createAuthUri for a provider without scopes or parameters",
       [&] {
         return CreateAuthUriRequest::ForProvider(app, key, "orbit.com", "http://127.0.0.1:1/t",
                                                  {}, {});
       },
       kRelyingParty + "createAuthUri?key=test-api-key", "",
       Json({{"continueUri", Quoted("http://127.0.0.1:1/t")}, {"providerId", Quoted("orbit.com")}})},
      {"verifyAssertion with the browser's return, linking",
       [&] {
         auto request = VerifyAssertionRequest::FromRedirect(
             app, key, "http://127.0.0.1:5555/0123abcd?code=c%2B1&state=s1", "session-1");
         request->SetIdToken("tok");
         return request;
       },
       kRelyingParty + "verifyAssertion?key=test-api-key", "",
       Json({{"returnSecureToken", "true"},
             {"idToken", Quoted("tok")},
             {"requestUri", Quoted("http://127.0.0.1:5555/0123abcd?code=c%2B1&state=s1")},
             {"sessionId", Quoted("session-1")},
             {"returnIdpCredential", "true"}})},
      {"deleteAccount after the token step",
       [&] {
         auto request = std::make_unique<DeleteAccountRequest>(app, key);
         request->SetIdToken("id.token.1");
         return request;
       },
       kRelyingParty + "deleteAccount?key=test-api-key", "", Json({{"idToken", Quoted("id.token.1")}})},
      {"getAccountInfo", [&] { return std::make_unique<GetAccountInfoRequest>(app, key, "tok"); },
       kRelyingParty + "getAccountInfo?key=test-api-key", "", Json({{"idToken", Quoted("tok")}})},
      {"password reset mail with language",
       [&] {
         return GetOobConfirmationCodeRequest::CreateSendPasswordResetEmailRequest(
             app, key, "a@b.example", "fr");
       },
       kRelyingParty + "getOobConfirmationCode?key=test-api-key", "X-Nimbus-Locale:fr\r\n",
       Json({{"email", Quoted("a@b.example")}, {"requestType", Quoted("PASSWORD_RESET")}})},
      {"verification mail, empty language sends no locale",
       [&] {
         auto request =
             GetOobConfirmationCodeRequest::CreateSendEmailVerificationRequest(app, key, "");
         request->SetIdToken("tok");
         return request;
       },
       kRelyingParty + "getOobConfirmationCode?key=test-api-key", "",
       Json({{"idToken", Quoted("tok")}, {"requestType", Quoted("VERIFY_EMAIL")}})},
      {"verify and change e-mail",
       [&] {
         return GetOobConfirmationCodeRequest::CreateVerifyAndChangeEmailRequest(
             app, key, "new@b.example", nullptr);
       },
       kRelyingParty + "getOobConfirmationCode?key=test-api-key", "",
       Json({{"requestType", Quoted("VERIFY_AND_CHANGE_EMAIL")},
             {"newEmail", Quoted("new@b.example")}})},
      {"secure token, on the emulator too",
       [&] { return std::make_unique<SecureTokenRequest>(app, key, "refresh-1"); },
       "/" + std::string(kSecureTokenServiceHost) + "/v1/token?key=test-api-key", "",
       Json({{"grantType", Quoted("refresh_token")}, {"refreshToken", Quoted("refresh-1")}})},
      {"update e-mail",
       [&] { return SetAccountInfoRequest::CreateUpdateEmailRequest(app, key, "c@d.example"); },
       kRelyingParty + "setAccountInfo?key=test-api-key", "",
       Json({{"email", Quoted("c@d.example")}, {"returnSecureToken", "true"}})},
      {"update password with language",
       [&] {
         return SetAccountInfoRequest::CreateUpdatePasswordRequest(app, key, "pw", "de");
       },
       kRelyingParty + "setAccountInfo?key=test-api-key", "X-Nimbus-Locale:de\r\n",
       Json({{"password", Quoted("pw")}, {"returnSecureToken", "true"}})},
      {"profile: empty name deletes it, null photo stays",
       [&] { return SetAccountInfoRequest::CreateUpdateProfileRequest(app, key, "", nullptr); },
       kRelyingParty + "setAccountInfo?key=test-api-key", "",
       Json({{"returnSecureToken", "true"}, {"deleteAttribute", "[\n    \"DISPLAY_NAME\"\n  ]"}})},
      {"profile: name set, photo deleted",
       [&] { return SetAccountInfoRequest::CreateUpdateProfileRequest(app, key, "Ann", ""); },
       kRelyingParty + "setAccountInfo?key=test-api-key", "",
       Json({{"displayName", Quoted("Ann")},
             {"returnSecureToken", "true"},
             {"deleteAttribute", "[\n    \"PHOTO_URL\"\n  ]"}})},
      {"unlink",
       [&] {
         return SetAccountInfoRequest::CreateUnlinkProviderRequest(app, key, "github.com");
       },
       kRelyingParty + "setAccountInfo?key=test-api-key", "",
       Json({{"returnSecureToken", "true"}, {"deleteProvider", "[\n    \"github.com\"\n  ]"}})},
      {"anonymous sign-up",
       [&] { return std::make_unique<SignUpNewUserRequest>(app, key); },
       kRelyingParty + "signupNewUser?key=test-api-key", "", Json({{"returnSecureToken", "true"}})},
      {"sign-up with e-mail, password and name",
       [&] { return std::make_unique<SignUpNewUserRequest>(app, key, "a@b.example", "pw", "Ann"); },
       kRelyingParty + "signupNewUser?key=test-api-key", "",
       Json({{"email", Quoted("a@b.example")},
             {"password", Quoted("pw")},
             {"displayName", Quoted("Ann")},
             {"returnSecureToken", "true"}})},
      {"e-mail linking, on the emulator too",
       [&] {
         auto request = std::make_unique<SignUpRequest>(app, key, "a@b.example", "pw");
         request->SetIdToken("tok");
         return request;
       },
       "/" + kIdentity + "/v1/accounts:signUp?key=test-api-key", "",
       Json({{"email", Quoted("a@b.example")},
             {"password", Quoted("pw")},
             {"returnSecureToken", "true"},
             {"idToken", Quoted("tok")}})},
      {"verifyAssertion from a credential",
       [&] {
         return std::unique_ptr<AuthRequest>(
             MakeCredentialRequest(GetFacebookCredential("fb-token").impl(), app, key, false));
       },
       kRelyingParty + "verifyAssertion?key=test-api-key", "",
       Json({{"returnSecureToken", "true"},
             {"requestUri", Quoted(verify_assertion_url)},
             {"postBody", Quoted("providerId=facebook.com&access_token=fb-token")}})},
      {"verifyCustomToken",
       [&] { return std::make_unique<VerifyCustomTokenRequest>(app, key, "custom"); },
       kRelyingParty + "verifyCustomToken?key=test-api-key", "",
       Json({{"returnSecureToken", "true"}, {"token", Quoted("custom")}})},
      {"verifyPassword",
       [&] { return std::make_unique<VerifyPasswordRequest>(app, key, "a@b.example", "pw"); },
       kRelyingParty + "verifyPassword?key=test-api-key", "",
       Json({{"email", Quoted("a@b.example")},
             {"password", Quoted("pw")},
             {"returnSecureToken", "true"}})},
      {"code lookup",
       [&] { return std::make_unique<ResetPasswordRequest>(app, key, "code-1"); },
       kRelyingParty + "resetPassword?key=test-api-key", "", Json({{"oobCode", Quoted("code-1")}})},
      {"password reset with a code",
       [&] { return std::make_unique<ResetPasswordRequest>(app, key, "code-1", "new-pw"); },
       kRelyingParty + "resetPassword?key=test-api-key", "",
       Json({{"oobCode", Quoted("code-1")}, {"newPassword", Quoted("new-pw")}})},
      {"applying a code: no ID token, no returnSecureToken",
       [&] { return SetAccountInfoRequest::CreateApplyActionCodeRequest(app, key, "code-2"); },
       kRelyingParty + "setAccountInfo?key=test-api-key", "", Json({{"oobCode", Quoted("code-2")}})},
      {"sign-in link mail with language",
       [&] {
         return GetOobConfirmationCodeRequest::CreateSendSignInLinkRequest(
             app, key, "a@b.example", "https://app.example/finish?x=1", true, "es");
       },
       kRelyingParty + "getOobConfirmationCode?key=test-api-key", "X-Nimbus-Locale:es\r\n",
       Json({{"email", Quoted("a@b.example")},
             {"requestType", Quoted("EMAIL_SIGNIN")},
             {"continueUrl", Quoted("https://app.example/finish?x=1")},
             {"canHandleCodeInApp", "true"}})},
      {"emailLinkSignin",
       [&] { return std::make_unique<EmailLinkSigninRequest>(app, key, "a@b.example", "code-3"); },
       kRelyingParty + "emailLinkSignin?key=test-api-key", "",
       Json({{"email", Quoted("a@b.example")}, {"oobCode", Quoted("code-3")}})},
      {"e-mail link credential for linking: the link's code decoded, the ID token added",
       [&] {
         std::unique_ptr<AuthRequest> request = MakeCredentialRequest(
             GetEmailLinkCredential(
                 "a@b.example",
                 "https://app.example/finish?apiKey=k&mode=signIn&oobCode=c%2Bd%3D&lang=fr")
                 .impl(),
             app, key, /*linking=*/true);
         request->SetIdToken("tok");
         return request;
       },
       kRelyingParty + "emailLinkSignin?key=test-api-key", "",
       Json({{"email", Quoted("a@b.example")},
             {"idToken", Quoted("tok")},
             {"oobCode", Quoted("c+d=")}})},
  };
  for (const Case& c : cases) {
    std::unique_ptr<AuthRequest> request = c.make();
    EXPECT_EQ(Send(*request), Expected(c.target, c.headers, c.body)) << c.name;
  }
}

TEST_F(AuthRequestBytesTest, KeyAndPostBodyValuesAreEncoded) {
  // A key or token holding '&', '=' or '+' must not add or change parameters.
  VerifyPasswordRequest request(*app_, "k&x=1+2", "a@b.example", "pw");
  // In "k&x=1+2" the '&' becomes %26, '=' becomes %3D and '+' becomes %2B. Unescaped, the key
  // would end at "k" and the rest would read as a second parameter named x.
  EXPECT_EQ(request.url(),
            "http://" + host_ + kRelyingParty + "verifyPassword?key=k%26x%3D1%2B2");
  std::unique_ptr<AuthRequest> twitter = MakeCredentialRequest(
      GetTwitterCredential("t&oauth_token_secret=forged", "s=1+2").impl(), *app_, kApiKey, false);
  // Checked in the table first, before JSON is rendered, so a failure here points to the form
  // encoding. The forged name inside the token stays part of access_token, and the real
  // oauth_token_secret follows it once.
  EXPECT_EQ(twitter->table().postBody,
            "providerId=twitter.com&access_token=t%26oauth_token_secret%3Dforged"
            "&oauth_token_secret=s%3D1%2B2");
  const std::string sent = Send(*twitter);
  // The same text has to arrive unchanged, which shows that neither the JSON step nor the
  // transport encodes the percent signs again.
  EXPECT_NE(sent.find("access_token=t%26oauth_token_secret%3Dforged&oauth_token_secret=s%3D1%2B2"),
            std::string::npos)
      << sent;
  // Ordinary keys and tokens (letters, digits, '-', '_', '.') go out unchanged.
  std::unique_ptr<AuthRequest> oauth = MakeCredentialRequest(
      GetOAuthCredential("oidc.corp-1", "eyJh.eyJz-_.sig", "n0nce").impl(), *app_,
      "AIzaSy-Key_09", false);
  EXPECT_EQ(oauth->table().postBody, "providerId=oidc.corp-1&id_token=eyJh.eyJz-_.sig");
  // Searching with the leading "?key=" also pins the key as the first query parameter.
  EXPECT_NE(oauth->url().find("?key=AIzaSy-Key_09"), std::string::npos);
}

// One combination of environment and emulator settings, with the URLs expected from three request
// classes. The three are picked because their host or path differs: relyingparty methods, the
// token service and the v1 accounts path.
struct UrlCase {
  const char* name;
  // Null and empty are different cases: an empty value still counts as set and turns the emulator
  // on.
  const char* use_emulator;  // null: unset
  // Matters only when the environment turns the emulator on; the production case sets 7000 and
  // still expects plain https URLs.
  const char* port;          // null: unset
  // Address given to the Auth itself; an empty string stands for none.
  const char* auth_emulator;
  std::string verify_password;
  std::string secure_token;
  std::string sign_up;
};

TEST_F(AuthRpcTest, UrlRules) {
  const std::string token_host = kSecureTokenServiceHost;
  const UrlCase cases[] = {
      {"production", nullptr, "7000", "",
       "https://" + kIdentity + "/identity/v3/relyingparty/verifyPassword?key=K",
       "https://" + token_host + "/v1/token?key=K", "https://" + kIdentity + "/v1/accounts:signUp?key=K"},
      {"environment, empty value, default port", "", nullptr, "",
       "http://localhost:9099" + kRelyingParty + "verifyPassword?key=K",
       "http://localhost:9099/" + token_host + "/v1/token?key=K",
       "http://localhost:9099/" + kIdentity + "/v1/accounts:signUp?key=K"},
      {"environment with port", "yes", "7000", "",
       "http://localhost:7000" + kRelyingParty + "verifyPassword?key=K",
       "http://localhost:7000/" + token_host + "/v1/token?key=K",
       "http://localhost:7000/" + kIdentity + "/v1/accounts:signUp?key=K"},
      {"the Auth's emulator wins over the environment", "1", "7000", "10.0.0.2:8080",
       "http://10.0.0.2:8080" + kRelyingParty + "verifyPassword?key=K",
       "http://10.0.0.2:8080/" + token_host + "/v1/token?key=K",
       "http://10.0.0.2:8080/" + kIdentity + "/v1/accounts:signUp?key=K"},
      {"the Auth's emulator alone", nullptr, nullptr, "127.0.0.1:9",
       "http://127.0.0.1:9" + kRelyingParty + "verifyPassword?key=K",
       "http://127.0.0.1:9/" + token_host + "/v1/token?key=K",
       "http://127.0.0.1:9/" + kIdentity + "/v1/accounts:signUp?key=K"},
  };
  for (const UrlCase& c : cases) {
    // Where the platform cannot keep an empty variable, the setting would be the same as unset and
    // the URLs would be the production ones, so the case cannot be run there.
    if (c.use_emulator != nullptr && *c.use_emulator == '\0' && !velmora::testing::kEnvKeepsEmptyValues) {
      continue;
    }
    // Named objects keep both settings in force for the three checks below; as unnamed temporaries
    // they would end with their own statement.
    ScopedEnv use("USE_AUTH_EMULATOR", c.use_emulator);
    ScopedEnv port("AUTH_EMULATOR_PORT", c.port);
    // Called for the empty address too, so that no address from another case stays in force.
    SetTestEmulator(c.auth_emulator);
    // The request is a temporary, but it lives until the end of the full expression, so url() can
    // be compared within it.
    EXPECT_EQ(VerifyPasswordRequest(*app_, "K", "e", "p").url(), c.verify_password) << c.name;
    EXPECT_EQ(SecureTokenRequest(*app_, "K", "r").url(), c.secure_token) << c.name;
    EXPECT_EQ(SignUpRequest(*app_, "K", "e", "p").url(), c.sign_up) << c.name;
  }
}

// A null operand does not stop construction: an error is logged, the field is left out and the
// remaining fields are still rendered. Each case checks the log and the body together.
TEST_F(AuthRpcTest, MissingOperandsAreLoggedAndLeftOut) {
  struct Case {
    std::function<std::unique_ptr<AuthRequest>()> make;
    // Text after the "ERROR: " prefix, searched for as a part of the log. Some of the messages end
    // with a full stop and some do not, so they are copied exactly.
    const char* log;
    // A request left without fields still has the body "{\n}\n", not an empty string.
    std::string body;
  };
  App& app = *app_;
  const char* key = kApiKey;
  // This fixture sets no emulator address, so the requestUri in the last case is a production
  // https URL, unlike the one in the byte test.
  const Case cases[] = {
      {[&] { return std::make_unique<CreateAuthUriRequest>(app, key, nullptr); },
       "No identifier given.",
       Json({{"continueUri", Quoted(std::string("http://") + kLoopbackHost)}})},
      {[&] { return std::make_unique<GetAccountInfoRequest>(app, key, nullptr); },
       "No id token given.", "{\n}\n"},
      {[&] {
         return GetOobConfirmationCodeRequest::CreateSendPasswordResetEmailRequest(app, key,
                                                                                   nullptr, nullptr);
       },
       "No email token given.", Json({{"requestType", Quoted("PASSWORD_RESET")}})},
      {[&] { return std::make_unique<SecureTokenRequest>(app, key, nullptr); },
       "No refresh token given", Json({{"grantType", Quoted("refresh_token")}})},
      {[&] { return SetAccountInfoRequest::CreateUpdateEmailRequest(app, key, nullptr); },
       "No email given", Json({{"returnSecureToken", "true"}})},
      {[&] { return std::make_unique<SignUpRequest>(app, key, "e", nullptr); }, "No password given",
       Json({{"email", Quoted("e")}, {"returnSecureToken", "true"}})},
      {[&] { return std::make_unique<VerifyCustomTokenRequest>(app, key, nullptr); },
       "No token given.", Json({{"returnSecureToken", "true"}})},
      {[&] { return std::make_unique<VerifyPasswordRequest>(app, key, nullptr, "p"); },
       "No email given", Json({{"password", Quoted("p")}, {"returnSecureToken", "true"}})},
      {[&] { return std::make_unique<ResetPasswordRequest>(app, key, nullptr, "pw"); },
       "No oob code given.", Json({{"newPassword", Quoted("pw")}})},
      {[&] { return SetAccountInfoRequest::CreateApplyActionCodeRequest(app, key, nullptr); },
       "No oob code given.", "{\n}\n"},
      {[&] { return std::make_unique<EmailLinkSigninRequest>(app, key, nullptr, "c"); },
       "No email given", Json({{"oobCode", Quoted("c")}})},
      {[&] { return std::make_unique<EmailLinkSigninRequest>(app, key, "e", nullptr); },
       "No oob code given.", Json({{"email", Quoted("e")}})},
      {[&] {
         // Only the URL's own field goes missing; canHandleCodeInApp is still sent.
         return GetOobConfirmationCodeRequest::CreateSendSignInLinkRequest(app, key, "e", nullptr,
                                                                           true, nullptr);
       },
       "No continue URL given.",
       Json({{"email", Quoted("e")},
             {"requestType", Quoted("EMAIL_SIGNIN")},
             {"canHandleCodeInApp", "true"}})},
      {[&] { return VerifyAssertionRequest::FromAccessToken(app, key, "p.example", nullptr); },
       "No access token given",
       Json({{"returnSecureToken", "true"},
             {"requestUri", Quoted("https://" + kIdentity +
                                   "/identity/v3/relyingparty/verifyAssertion?key=test-api-key")},
             {"postBody", Quoted("providerId=p.example")}})},
  };
  for (const Case& c : cases) {
    // Several cases expect the same text, such as "No email given". Without clearing the log
    // before construction, a line from an earlier case could satisfy a later one.
    log_.Clear();
    std::unique_ptr<AuthRequest> request = c.make();
    EXPECT_TRUE(log_.Contains(std::string("ERROR: ") + c.log)) << c.log;
    EXPECT_EQ(request->post_fields(), c.body) << c.log;
  }
}

// A null key is handled more strictly than a null operand: the URL stays empty as a whole instead
// of being built without the key parameter.
TEST_F(AuthRpcTest, NullApiKeyLeavesNoUrl) {
  VerifyPasswordRequest request(*app_, nullptr, "e", "p");
  EXPECT_TRUE(request.url().empty());
  EXPECT_TRUE(log_.Contains("api_key"));
}

TEST_F(AuthRpcTest, TextThatIsNotUtf8FailsTheRequestNotTheProcess) {
  // The JSON writer refuses such text; with the default log sink its assertion
  // would end the process.
  VerifyPasswordRequest bad(*app_, kApiKey, "a@b.example", "pass\xffword");
  // The byte 0xFF cannot occur in UTF-8. The whole body is dropped, so no partly rendered JSON is
  // left behind.
  EXPECT_FALSE(bad.body_valid());
  EXPECT_TRUE(bad.post_fields().empty());
  EXPECT_TRUE(log_.Contains("not valid UTF-8"));
  // No line may show that the writer's assertion was reached, and none may repeat the refused
  // password. Searching for "pass" is stricter than that: a message using the word "password"
  // would fail here too.
  for (const std::string& line : log_.lines()) {
    EXPECT_EQ(line.find("ASSERT"), std::string::npos) << line;
    EXPECT_EQ(line.find("pass"), std::string::npos) << line;
  }
  // Fixing the text (the token step regenerates the body) makes it valid again;
  // well-formed non-ASCII text is written escaped as before.
  bad.table().password = "p\xc3\xa4ss";
  // Changing the table does not touch the body already rendered; this call renders it again and so
  // renews the verdict of body_valid.
  bad.SetIdToken("tok");
  EXPECT_TRUE(bad.body_valid());
  // The bytes C3 A4 are the code point U+00E4, written here as a six-character escape. The raw
  // string keeps the backslash literal.
  EXPECT_NE(bad.post_fields().find(R"("password": "p\u00E4ss")"), std::string::npos)
      << bad.post_fields();

  // The fields added last are checked too.
  std::unique_ptr<AuthRequest> link = GetOobConfirmationCodeRequest::CreateSendSignInLinkRequest(
      *app_, kApiKey, "a@b.example", "https://app.example/\xc3(", true, nullptr);
  // C3 opens a two-byte sequence, but '(' is no continuation byte. The valid fields rendered with
  // it are dropped as well.
  EXPECT_FALSE(link->body_valid());
  EXPECT_TRUE(link->post_fields().empty());
}

TEST_F(AuthRpcTest, SharedParserRendersWhatAParserOfItsOwnWould) {
  // Request bodies built concurrently over the one shared parser equal a body
  // rendered by a request that parsed the schema text itself.
  rest::RequestJson<fbs::Request> own(kRequestSchema);
  // Refers to the table inside own; the changes below reach its post_fields only through
  // UpdatePostFields.
  fbs::RequestT& table = *own.application_data();
  table.email = "a@b.example";
  table.password = "pw";
  table.returnSecureToken = true;
  // Set by hand on both sides, so that the comparison covers a list as well as strings and a flag.
  table.deleteAttribute = {"DISPLAY_NAME"};
  own.UpdatePostFields();
  // Sized before the threads start, because they hold references to the elements and a growing
  // vector would move them. Each thread writes its own element, so the strings need no lock.
  std::vector<std::string> bodies(4);
  std::vector<std::thread> threads;
  for (std::string& body : bodies) {
    threads.emplace_back([this, &body] {
      // The repetition makes the threads overlap in the shared parser; each round overwrites the
      // body, and the last one is compared.
      for (int i = 0; i < 50; ++i) {
        auto request = std::make_unique<VerifyPasswordRequest>(*app_, kApiKey, "a@b.example", "pw");
        request->table().deleteAttribute = {"DISPLAY_NAME"};
        // The constructor has already rendered a body without the list, so it has to be rendered
        // again.
        request->UpdatePostFields();
        body = request->post_fields();
      }
    });
  }
  // Joining first makes the bodies safe to read from this thread.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& body : bodies) EXPECT_EQ(body, own.post_fields());
  // Two calls return the same parser object, which is what makes the concurrent part meaningful.
  EXPECT_EQ(RequestParser().get(), RequestParser().get());
}

class AuthRequestHeartbeatTest : public AuthRpcTest {
 protected:
  // Set in the constructor because gtest runs it before SetUp, so the base fixture finds the flag
  // already in place.
  AuthRequestHeartbeatTest() { keep_heartbeat_ = true; }
};

// The order of the three requests is the point of the test: the payload is handed out once, so
// building another identity request earlier would use it up.
TEST_F(AuthRequestHeartbeatTest, HeartbeatHeadersOnlyOnIdentityRequests) {
  SecureTokenRequest token(*app_, kApiKey, "r");
  EXPECT_EQ(token.headers().count("x-nimbus-client"), 0u);
  EXPECT_EQ(token.headers().count("X-Nimbus-AppId"), 0u);
  // The token request did not take the payload: the next request carries it.
  VerifyPasswordRequest first(*app_, kApiKey, "e", "p");
  // Fatal, because at() below needs the header to be present.
  ASSERT_EQ(first.headers().count("x-nimbus-client"), 1u);
  EXPECT_FALSE(first.headers().at("x-nimbus-client").empty());
  EXPECT_EQ(first.headers().at("X-Nimbus-AppId"), kAppId);
  // Handed out once: a request right after carries neither header.
  VerifyPasswordRequest second(*app_, kApiKey, "e", "p");
  // Both headers go together: without a payload the app ID is left out too.
  EXPECT_EQ(second.headers().count("x-nimbus-client"), 0u);
  EXPECT_EQ(second.headers().count("X-Nimbus-AppId"), 0u);
}

}  // namespace
}  // namespace nimbus::auth
