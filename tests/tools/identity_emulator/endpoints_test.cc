// The identity and secure-token endpoints over HTTP: success paths and error tables.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "tests/support/test_certificates.h"
#include "tests/tools/identity_emulator/emulator_test_client.h"
#include "tools/identity_emulator/identity_emulator.h"
#include "tools/identity_emulator/token_codec.h"

namespace velmora::emulator::testing {
namespace {

using nlohmann::json;

// Drives a running identity emulator through real HTTP requests and checks statuses, JSON bodies,
// error messages and the accounts and codes left behind. Googletest builds a new fixture for each
// test, so the accounts of one test are not seen by the next. Tests chain their calls: SignUp
// yields an ID token and a refresh token, later requests present them, and Lookup or ListAccounts
// shows the effect. Tests that need a key list or TLS build their own emulator, and those that
// need special headers, content types or body sizes use httplib or libcurl directly.
class EndpointsTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps googletest from running the test body, so the tests can use the
  // port without checking that the server started.
  void SetUp() override { ASSERT_TRUE(emulator_.Start()) << emulator_.error(); }

  HttpReply Call(const std::string& endpoint, const json& body) {
    return CallEndpoint(emulator_.port(), endpoint, body);
  }
  // Signs up with e-mail and password; returns the reply body.
  json SignUp(const std::string& email, const std::string& password = "secret1") {
    const HttpReply reply = Call("signupNewUser", {{"email", email}, {"password", password},
                                                   {"returnSecureToken", true}});
    // ASSERT macros need a function returning void, so this helper uses EXPECT and hands back the
    // body even after a failure. The caller then sees follow-up failures as well as this one.
    EXPECT_EQ(reply.status, 200) << reply.raw;
    return reply.body;
  }
  json Lookup(const std::string& id_token) {
    const HttpReply reply = Call("getAccountInfo", {{"idToken", id_token}});
    EXPECT_EQ(reply.status, 200) << reply.raw;
    // Takes the first entry of `users`. A body that did not parse, or is not an object, gives null
    // instead.
    return reply.body.is_object() ? reply.body["users"][0] : json();
  }

  // Built with default options, so no key list is configured: the tests get by with both
  // "test-key" and "k". The "velmora-local" audience checked below also comes from these defaults.
  IdentityEmulator emulator_;
};

TEST_F(EndpointsTest, SignUpThenSignInAndLookUp) {
  // The mixed-case address is deliberate. The reply must carry it in lower case, and the sign-in
  // below uses the lower-case form to reach the same account.
  const json created = SignUp("Ada@Example.com");
  const std::string uid = created["localId"];
  EXPECT_EQ(created["email"], "ada@example.com");
  // The lifetime is a decimal string in the reply, while the token's `exp` and `iat` claims are
  // numbers. Both express the same 3600 seconds.
  EXPECT_EQ(created["expiresIn"], "3600");
  EXPECT_FALSE(created["refreshToken"].get<std::string>().empty());

  const HttpReply signed_in =
      Call("verifyPassword", {{"email", "ada@example.com"}, {"password", "secret1"},
                              {"returnSecureToken", true}});
  ASSERT_EQ(signed_in.status, 200) << signed_in.raw;
  EXPECT_EQ(signed_in.content_type, "application/json");
  // Looks for the zone suffix that an HTTP date ends with. A missing Date header leaves the field
  // empty and fails here too.
  EXPECT_NE(signed_in.date.find(" GMT"), std::string::npos);
  EXPECT_EQ(signed_in.body["localId"], uid);

  const json claims = JwtClaims(signed_in.body["idToken"]);
  EXPECT_EQ(claims["sub"], uid);
  EXPECT_EQ(claims["aud"], "velmora-local");
  EXPECT_EQ(claims["exp"].get<long long>() - claims["iat"].get<long long>(), 3600);
  EXPECT_EQ(claims["nimbus"]["sign_in_provider"], "password");
  EXPECT_TRUE(claims["emulator"].get<bool>());

  const json user = Lookup(signed_in.body["idToken"]);
  EXPECT_EQ(user["localId"], uid);
  EXPECT_EQ(user["email"], "ada@example.com");
  EXPECT_FALSE(user["passwordHash"].get<std::string>().empty());
  // Both times arrive as strings, hence stoll. Equality is allowed because sign-up and sign-in can
  // fall within the same clock tick.
  EXPECT_GE(std::stoll(user["lastLoginAt"].get<std::string>()),
            std::stoll(user["createdAt"].get<std::string>()));
  ASSERT_EQ(user["providerUserInfo"].size(), 1u);
  EXPECT_EQ(user["providerUserInfo"][0]["providerId"], "password");
  EXPECT_EQ(user["providerUserInfo"][0]["federatedId"], "ada@example.com");
}

TEST_F(EndpointsTest, PasswordIsStoredOnlyAsASaltedHash) {
  SignUp("a@example.com", "hunter22");
  SignUp("b@example.com", "hunter22");
  // The sign-in leaves out returnSecureToken, yet its reply must still hold the ID token that
  // Lookup needs. setAccountInfo differs here: without the flag it returns no token.
  const json a = Lookup(Call("verifyPassword", {{"email", "a@example.com"}, {"password", "hunter22"}})
                            .body["idToken"]);
  // What clients see is a marker, never the stored hash.
  EXPECT_EQ(a["passwordHash"].get<std::string>().find("hunter22"), std::string::npos);
  EXPECT_EQ(a["passwordHash"].get<std::string>().find("pbkdf2"), std::string::npos);
}

// One row of ErrorTable: a request and the exact message it must produce. `name` goes into the
// trace to show which row failed. There is no status field because the rows share status 400.
struct ErrorCase {
  const char* name;
  const char* endpoint;
  json body;
  const char* message;
};

TEST_F(EndpointsTest, ErrorTable) {
  // The rows draw on two accounts. This one supplies the duplicate address and a valid ID token,
  // and the second one supplies the address that the e-mail change collides with.
  const json taken = SignUp("taken@example.com");
  const std::string id_token = taken["idToken"];
  SignUp("second@example.com");
  // Limits are probed just past the edge: 5 password characters where 6 are needed, and a
  // 257-character display name where LibcurlClientWithLargeBodies has 256 accepted. Field names
  // and types are judged before missing fields: {"email", 12} carries no password, yet the
  // expected message is about the type. A one-element brace list such as {"EVERYTHING"} becomes a
  // JSON array, while the "wrong list type" row sends a bare string.
  const std::vector<ErrorCase> cases = {
      {"duplicate e-mail", "signupNewUser", {{"email", "TAKEN@example.com"}, {"password", "secret1"}}, "EMAIL_EXISTS"},
      {"sign-up without e-mail", "signupNewUser", {{"password", "secret1"}}, "MISSING_EMAIL"},
      {"sign-up without password", "signupNewUser", {{"email", "n@example.com"}}, "MISSING_PASSWORD"},
      {"sign-up with bad e-mail", "signupNewUser", {{"email", "no-at-sign"}, {"password", "secret1"}}, "INVALID_EMAIL"},
      {"short password", "signupNewUser", {{"email", "n@example.com"}, {"password", "12345"}},
       "WEAK_PASSWORD : Password should be at least 6 characters"},
      {"unknown e-mail", "verifyPassword", {{"email", "who@example.com"}, {"password", "secret1"}}, "EMAIL_NOT_FOUND"},
      {"wrong password", "verifyPassword", {{"email", "taken@example.com"}, {"password", "wrong!!"}}, "INVALID_PASSWORD"},
      {"sign-in without password", "verifyPassword", {{"email", "taken@example.com"}}, "MISSING_PASSWORD"},
      {"sign-in with bad e-mail", "verifyPassword", {{"email", "a@@b"}, {"password", "secret1"}}, "INVALID_EMAIL"},
      {"garbage ID token", "getAccountInfo", {{"idToken", "not-a-jwt"}}, "INVALID_ID_TOKEN"},
      {"foreign ID token", "getAccountInfo",
       {{"idToken", MakeUnsignedJwt({{"sub", taken["localId"]}, {"aud", "other-project"}})}}, "INVALID_ID_TOKEN"},
      {"missing ID token", "setAccountInfo", {{"displayName", "x"}}, "MISSING_ID_TOKEN"},
      {"empty ID token", "getAccountInfo", {{"idToken", ""}}, "MISSING_ID_TOKEN"},
      {"e-mail change to a taken one", "setAccountInfo", {{"idToken", id_token}, {"email", "second@example.com"}}, "EMAIL_EXISTS"},
      {"bad delete attribute", "setAccountInfo", {{"idToken", id_token}, {"deleteAttribute", {"EVERYTHING"}}},
       "INVALID_PAYLOAD : deleteAttribute takes DISPLAY_NAME or PHOTO_URL"},
      {"custom token not a JWT", "verifyCustomToken", {{"token", "abc"}}, "INVALID_CUSTOM_TOKEN"},
      {"custom token without uid", "verifyCustomToken", {{"token", MakeUnsignedJwt({{"sub", "x"}})}}, "INVALID_CUSTOM_TOKEN"},
      {"assertion without tokens", "verifyAssertion", {{"postBody", "providerId=idp.example"}, {"requestUri", "http://localhost"}},
       "INVALID_CREDENTIAL_OR_PROVIDER_ID : Invalid IdP response/credential"},
      {"assertion without postBody", "verifyAssertion", {{"requestUri", "http://localhost"}},
       "INVALID_CREDENTIAL_OR_PROVIDER_ID : Invalid IdP response/credential"},
      {"assertion with a provider id past its bound", "verifyAssertion",
       {{"postBody", "providerId=" + std::string(200, 'p') + "&access_token=t"}},
       "INVALID_PROVIDER_ID : Provider Id is not supported."},
      {"assertion ID token without subject", "verifyAssertion",
       {{"postBody", "providerId=idp.example&id_token=" + MakeUnsignedJwt({{"email", "x@example.com"}})}},
       "INVALID_IDP_RESPONSE : the ID token carries no subject"},
      {"unknown refresh token", "token", {{"grantType", "refresh_token"}, {"refreshToken", "nope"}}, "INVALID_REFRESH_TOKEN"},
      {"wrong grant type", "token", {{"grantType", "password"}, {"refreshToken", "x"}}, "INVALID_GRANT_TYPE"},
      {"reset for unknown e-mail", "getOobConfirmationCode", {{"requestType", "PASSWORD_RESET"}, {"email", "who@example.com"}},
       "EMAIL_NOT_FOUND"},
      {"mail without request type", "getOobConfirmationCode", {{"email", "taken@example.com"}}, "MISSING_REQ_TYPE"},
      {"auth URI for an identifier that is no e-mail", "createAuthUri", {{"identifier", "nope"}}, "INVALID_IDENTIFIER"},
      {"display name past its bound", "signupNewUser", {{"displayName", std::string(257, 'n')}},
       "INVALID_PAYLOAD : Invalid value at 'displayName' (TYPE_STRING)."},
      {"photo URL past its bound", "setAccountInfo", {{"idToken", id_token}, {"photoUrl", std::string(2049, 'u')}},
       "INVALID_PAYLOAD : Invalid value at 'photoUrl' (TYPE_STRING)."},
      {"64-bit field not a number", "setAccountInfo", {{"idToken", id_token}, {"validSince", "soon"}},
       "INVALID_PAYLOAD : Invalid value at 'validSince' (TYPE_INT64)."},
      {"unknown field", "verifyPassword", {{"email", "a@example.com"}, {"favouriteColour", "red"}},
       "INVALID_PAYLOAD : Invalid JSON payload received. Unknown name \"favouriteColour\"."},
      {"wrong field type", "verifyPassword", {{"email", 12}}, "INVALID_PAYLOAD : Invalid value at 'email' (TYPE_STRING)."},
      {"wrong list type", "setAccountInfo", {{"deleteProvider", "password"}},
       "INVALID_PAYLOAD : Invalid value at 'deleteProvider' (TYPE_STRING list)."},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = Call(c.endpoint, c.body);
    EXPECT_EQ(reply.status, 400) << reply.raw;
    EXPECT_EQ(ErrorMessage(reply), c.message);
    // Reading a missing key through a const json object is undefined, so the subscripts below need
    // this guard. Being fatal, it ends the whole test and not just the current row.
    ASSERT_TRUE(reply.body.contains("error"));
    EXPECT_EQ(reply.body["error"]["code"], 400);
    // The message appears twice in an error body, at the top level and in the first entry of
    // `errors`, and the two must agree.
    EXPECT_EQ(reply.body["error"]["errors"][0]["message"], c.message);
    EXPECT_EQ(reply.body["error"]["errors"][0]["domain"], "global");
    EXPECT_EQ(reply.body["error"]["errors"][0]["reason"], "invalid");
  }
}

TEST_F(EndpointsTest, MalformedRequestsGetClearAnswers) {
  const int port = emulator_.port();
  const std::string verify = IdentityEmulator::EndpointPath("verifyPassword");
  // Unlike ErrorCase, a row here holds the method, the full target and the raw body text, because
  // these requests are wrong in ways that Call cannot express.
  struct Case {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
    int status;
    const char* message;
  };
  // The 10,000 nested brackets are balanced, so this row is about depth and about not being an
  // object, not about broken syntax. The 2 MiB body is only spaces, yet it must fail on its size
  // with 413 and not as bad JSON with 400. Targets name the service host as their first path
  // segment, which is why an unknown host gives 404.
  const std::vector<Case> cases = {
      {"broken JSON", "POST", verify + "?key=k", "{\"email\": ", 400, "INVALID_PAYLOAD : Invalid JSON payload received."},
      {"JSON array", "POST", verify + "?key=k", "[1,2]", 400, "INVALID_PAYLOAD : Invalid JSON payload received."},
      {"deep nesting", "POST", verify + "?key=k", std::string(10000, '[') + std::string(10000, ']'), 400,
       "INVALID_PAYLOAD : Invalid JSON payload received."},
      {"unknown endpoint", "POST", "/identity.nimbus.example/identity/v3/relyingparty/launchRocket?key=k", "{}", 404,
       "NOT_FOUND : no such endpoint"},
      {"unknown host prefix", "POST", "/elsewhere.example/v1/token?key=k", "{}", 404, "NOT_FOUND : no such endpoint"},
      {"GET on an endpoint", "GET", verify + "?key=k", "", 405, "METHOD_NOT_ALLOWED : use POST"},
      {"body over the cap", "POST", verify + "?key=k", std::string(2 * 1024 * 1024, ' '), 413,
       "PAYLOAD_TOO_LARGE : request body over the cap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = Send(port, c.method, c.target, c.body);
    // Tells an answer from a dropped connection. Without it, a server that closed the socket on a
    // bad request would show up only as status 0.
    ASSERT_TRUE(reply.transferred);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(ErrorMessage(reply), c.message) << reply.raw;
  }
  // Still serving afterwards.
  EXPECT_EQ(CallEndpoint(port, "signupNewUser", json::object()).status, 200);
}

// libcurl, as the auth client uses it: larger bodies go out after "Expect: 100-continue".
TEST_F(EndpointsTest, LibcurlClientWithLargeBodies) {
  // Returns the HTTP status, or 0 when the transfer itself failed. The response text is appended
  // to `reply`, so a caller that reuses the string has to clear it between calls.
  const auto post = [this](const std::string& body, std::string* reply) {
    CURL* curl = curl_easy_init();
    const std::string url = emulator_.Url(IdentityEmulator::EndpointPath("signupNewUser") + "?key=k");
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer without copying the data, so `body` has to stay alive until
    // curl_easy_perform returns. It does, since the call happens inside this lambda.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // curl_easy_setopt is variadic, so the unary plus is needed to turn the captureless lambda
    // into a plain function pointer. Returning a count other than size * count would make libcurl
    // abort the transfer.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                     +[](char* data, size_t size, size_t count, void* out) {
                       static_cast<std::string*>(out)->append(data, size * count);
                       return size * count;
                     });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, reply);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The handle refers to this list during the transfer, so it is freed only after
    // curl_easy_perform is done.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return status;
  };
  std::string reply;
  // The longest display name the service takes, in a body padded past curl's
  // 100-continue threshold.
  const std::string name(256, 'n');
  // The padding sits before the closing brace, where JSON allows whitespace. The body thus grows
  // past 20,000 bytes while the name stays at exactly 256 characters.
  ASSERT_EQ(post("{\"displayName\": \"" + name + "\"" + std::string(20000, ' ') + "}", &reply), 200) << reply;
  EXPECT_EQ(json::parse(reply)["displayName"], name);
  reply.clear();
  // This name breaks two limits at once, the 256-character bound and the body cap. Expecting 413
  // and not 400 pins down that the size of the body is judged before its fields.
  EXPECT_EQ(post(json{{"displayName", std::string(3 * 1024 * 1024, 'n')}}.dump(), &reply), 413);
}

TEST_F(EndpointsTest, ApiKeyMissingOrEmptyIsRejected) {
  // Three ways to lack a key: no query at all, an empty value, and a query holding only another
  // parameter. The last one uses the token endpoint, so both services are covered.
  for (const std::string& target : {IdentityEmulator::EndpointPath("signupNewUser"),
                                    IdentityEmulator::EndpointPath("signupNewUser") + "?key=",
                                    IdentityEmulator::EndpointPath("token") + "?other=1"}) {
    SCOPED_TRACE(target);
    const HttpReply reply = Send(emulator_.port(), "POST", target, "{}");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(ErrorMessage(reply), "Bad Request");
    // A key error has its own reason, `keyInvalid`, where the rows of ErrorTable get `invalid`.
    EXPECT_EQ(reply.body["error"]["errors"][0]["reason"], "keyInvalid");
  }
  // An empty object sent to signupNewUser with a key creates an anonymous account. An empty list
  // therefore shows that the key is checked before the request takes effect.
  EXPECT_TRUE(emulator_.ListAccounts().empty());
}

TEST(EmulatorKeysTest, ConfiguredKeysAreTheOnlyOnesAccepted) {
  EmulatorOptions options;
  // Space, slash and plus are chosen because they test query decoding: "k%20one%2F%2B" has to
  // decode to exactly this string before it is compared.
  options.api_keys = {"k one/+"};
  IdentityEmulator emulator(options);
  ASSERT_TRUE(emulator.Start()) << emulator.error();
  EXPECT_EQ(ErrorMessage(CallEndpoint(emulator.port(), "signupNewUser", json::object(), "other")),
            "Bad Request");
  // The client percent-encodes the key.
  EXPECT_EQ(CallEndpoint(emulator.port(), "signupNewUser", json::object(), "k%20one%2F%2B").status, 200);
}

TEST_F(EndpointsTest, AnonymousAccountGetsLinkedToEmailAndPassword) {
  // With neither e-mail nor password, signupNewUser creates an anonymous account instead of
  // reporting MISSING_EMAIL. A password alone does report it, as ErrorTable shows.
  const HttpReply anonymous = Call("signupNewUser", {{"returnSecureToken", true}});
  ASSERT_EQ(anonymous.status, 200) << anonymous.raw;
  EXPECT_FALSE(anonymous.body.contains("email"));
  const std::string uid = anonymous.body["localId"];
  // Fatal on purpose, since the next line indexes the first account.
  ASSERT_EQ(emulator_.ListAccounts().size(), 1u);
  EXPECT_TRUE(emulator_.ListAccounts()[0].anonymous);

  // The ID token in the body turns sign-up into linking: the address and password go to the
  // account the token names. The unchanged localId and the single listed account prove that no
  // second one was made.
  const HttpReply linked = Call("accounts:signUp", {{"idToken", anonymous.body["idToken"]},
                                                    {"email", "anon@example.com"},
                                                    {"password", "secret1"},
                                                    {"returnSecureToken", true}});
  ASSERT_EQ(linked.status, 200) << linked.raw;
  EXPECT_EQ(linked.body["localId"], uid);
  EXPECT_EQ(linked.body["email"], "anon@example.com");
  const std::vector<AccountInfo> accounts = emulator_.ListAccounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_FALSE(accounts[0].anonymous);
  EXPECT_TRUE(accounts[0].has_password);

  // Signing in with the new credentials must lead back to the uid that began as anonymous.
  EXPECT_EQ(Call("verifyPassword", {{"email", "anon@example.com"}, {"password", "secret1"}})
                .body["localId"],
            uid);
  // A second link of a password is refused, and another account's e-mail too.
  SignUp("other@example.com");
  EXPECT_EQ(ErrorMessage(Call("accounts:signUp", {{"idToken", linked.body["idToken"]},
                                                  {"email", "other@example.com"},
                                                  {"password", "secret1"}})),
            "EMAIL_EXISTS");
}

TEST_F(EndpointsTest, SetAccountInfoUpdatesProfileEmailAndPassword) {
  const json created = SignUp("p@example.com");
  // `reply` is reused through this test, and each update presents the ID token returned by the one
  // before it. The tokens handed out by setAccountInfo are thereby tested as well as its profile
  // fields.
  HttpReply reply = Call("setAccountInfo", {{"idToken", created["idToken"]},
                                            {"displayName", "Pat"},
                                            {"photoUrl", "http://p.example/pic.png"},
                                            {"returnSecureToken", true}});
  ASSERT_EQ(reply.status, 200) << reply.raw;
  EXPECT_EQ(reply.body["displayName"], "Pat");
  EXPECT_EQ(reply.body["photoUrl"], "http://p.example/pic.png");
  EXPECT_FALSE(reply.body["idToken"].get<std::string>().empty());
  EXPECT_EQ(reply.body["expiresIn"], "3600");

  // One request removes the display name and changes both address and password. The photo URL is
  // not mentioned, so it must survive from the first update.
  reply = Call("setAccountInfo", {{"idToken", reply.body["idToken"]},
                                  {"deleteAttribute", {"DISPLAY_NAME"}},
                                  {"email", "q@example.com"},
                                  {"password", "newsecret"},
                                  {"returnSecureToken", true}});
  ASSERT_EQ(reply.status, 200) << reply.raw;
  EXPECT_FALSE(reply.body.contains("displayName"));
  EXPECT_EQ(reply.body["photoUrl"], "http://p.example/pic.png");
  EXPECT_EQ(reply.body["email"], "q@example.com");
  EXPECT_FALSE(reply.body["passwordHash"].get<std::string>().empty());

  // Three sign-ins separate the two changes: the old password fails at the new address, the new
  // password works there, and the old address is no longer known at all.
  EXPECT_EQ(ErrorMessage(Call("verifyPassword", {{"email", "q@example.com"}, {"password", "secret1"}})),
            "INVALID_PASSWORD");
  EXPECT_EQ(Call("verifyPassword", {{"email", "q@example.com"}, {"password", "newsecret"}}).status, 200);
  EXPECT_EQ(ErrorMessage(Call("verifyPassword", {{"email", "p@example.com"}, {"password", "newsecret"}})),
            "EMAIL_NOT_FOUND");

  // Without returnSecureToken no tokens come back; unlinking the password drops its entry.
  reply = Call("setAccountInfo", {{"idToken", reply.body["idToken"]}, {"deleteProvider", {"password"}}});
  ASSERT_EQ(reply.status, 200) << reply.raw;
  EXPECT_FALSE(reply.body.contains("idToken"));
  EXPECT_FALSE(reply.body.contains("passwordHash"));
  // The password was this account's sole provider, so unlinking it leaves an empty list and not a
  // missing field.
  EXPECT_TRUE(reply.body["providerUserInfo"].empty());
}

TEST_F(EndpointsTest, DeleteAccountRemovesIt) {
  const json created = SignUp("gone@example.com");
  ASSERT_EQ(Call("deleteAccount", {{"idToken", created["idToken"]}}).status, 200);
  EXPECT_TRUE(emulator_.ListAccounts().empty());
  // The ID token is still well formed but names an account that is gone, so the answer is
  // USER_NOT_FOUND and not INVALID_ID_TOKEN. The refresh token gets the same error as one that was
  // never issued.
  EXPECT_EQ(ErrorMessage(Call("getAccountInfo", {{"idToken", created["idToken"]}})), "USER_NOT_FOUND");
  EXPECT_EQ(ErrorMessage(Call("token", {{"grantType", "refresh_token"},
                                        {"refreshToken", created["refreshToken"]}})),
            "INVALID_REFRESH_TOKEN");
}

TEST_F(EndpointsTest, CreateAuthUriListsProviders) {
  SignUp("known@example.com");
  // The capital K checks that the identifier is matched without regard to case, as sign-up does
  // with addresses.
  HttpReply reply = Call("createAuthUri", {{"identifier", "Known@example.com"},
                                           {"continueUri", "http://localhost"}});
  ASSERT_EQ(reply.status, 200) << reply.raw;
  EXPECT_TRUE(reply.body["registered"].get<bool>());
  EXPECT_EQ(reply.body["allProviders"], json::array({"password"}));

  // An unknown address is an ordinary answer with status 200 and `registered` false. Only an
  // identifier that is no e-mail address is an error, as ErrorTable shows.
  reply = Call("createAuthUri", {{"identifier", "unknown@example.com"}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_FALSE(reply.body["registered"].get<bool>());
  EXPECT_TRUE(reply.body["allProviders"].empty());
}

TEST_F(EndpointsTest, OutOfBandCodesAreRecordedForEachRequestType) {
  const json created = SignUp("mail@example.com");
  httplib::Client client("127.0.0.1", emulator_.port());
  // Uses the httplib client directly because Send has no way to add a header. The locale sent here
  // must reappear in the recorded code.
  const httplib::Result reset = client.Post(
      (IdentityEmulator::EndpointPath("getOobConfirmationCode") + "?key=k").c_str(),
      httplib::Headers{{"X-Nimbus-Locale", "fr-CA"}},
      R"({"requestType":"PASSWORD_RESET","email":"MAIL@example.com"})", "application/json");
  // A Result without a response converts to false, and it has to be checked before `reset->` is
  // used.
  ASSERT_TRUE(reset);
  ASSERT_EQ(reset->status, 200) << reset->body;
  EXPECT_EQ(json::parse(reset->body)["email"], "mail@example.com");
  ASSERT_EQ(Call("getOobConfirmationCode", {{"requestType", "VERIFY_EMAIL"},
                                            {"idToken", created["idToken"]}})
                .status,
            200);
  ASSERT_EQ(Call("getOobConfirmationCode", {{"requestType", "VERIFY_AND_CHANGE_EMAIL"},
                                            {"idToken", created["idToken"]},
                                            {"newEmail", "new@example.com"}})
                .status,
            200);
  // This refused request must leave no record, which is why the count below is three after four
  // requests.
  EXPECT_EQ(ErrorMessage(Call("getOobConfirmationCode", {{"requestType", "VERIFY_EMAIL"},
                                                         {"idToken", "bad"}})),
            "INVALID_ID_TOKEN");

  const std::vector<OobCode> codes = emulator_.OobCodes();
  // Codes are listed in the order they were requested, and the indexes below depend on that.
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[0].request_type, "PASSWORD_RESET");
  EXPECT_EQ(codes[0].locale, "fr-CA");
  EXPECT_EQ(codes[1].request_type, "VERIFY_EMAIL");
  EXPECT_EQ(codes[2].request_type, "VERIFY_AND_CHANGE_EMAIL");
  EXPECT_EQ(codes[2].new_email, "new@example.com");
  for (const OobCode& code : codes) {
    // Holds for the address change too: `email` stays the current address and the requested one is
    // kept apart in `new_email`.
    EXPECT_EQ(code.email, "mail@example.com");
    EXPECT_EQ(code.uid, created["localId"]);
    EXPECT_FALSE(code.code.empty());
  }
  EXPECT_NE(codes[0].code, codes[1].code);
}

TEST_F(EndpointsTest, CustomTokenSignsInTheUidItCarries) {
  // The account comes from the `uid` claim. ErrorTable has the counterpart, a token with just
  // `sub`, which is refused.
  const std::string token = MakeUnsignedJwt({{"uid", "service-user.7"}, {"claims", {{"admin", true}}}});
  HttpReply reply = Call("verifyCustomToken", {{"token", token}, {"returnSecureToken", true}});
  ASSERT_EQ(reply.status, 200) << reply.raw;
  EXPECT_TRUE(reply.body["isNewUser"].get<bool>());
  EXPECT_EQ(JwtClaims(reply.body["idToken"])["sub"], "service-user.7");
  EXPECT_EQ(Lookup(reply.body["idToken"])["localId"], "service-user.7");

  // The same token is accepted again and now finds the account made by the first call, so
  // isNewUser turns false.
  reply = Call("verifyCustomToken", {{"token", token}});
  EXPECT_FALSE(reply.body["isNewUser"].get<bool>());
  // The refresh token of a uid with dots still refreshes.
  EXPECT_EQ(Call("token", {{"grantType", "refresh_token"}, {"refreshToken", reply.body["refreshToken"]}}).status,
            200);
}

TEST_F(EndpointsTest, FederatedSignInLinkingAndConfirmation) {
  // Builds a verifyAssertion body. `postBody` is itself a form-encoded string inside the JSON, and
  // the JWT can go in unescaped because it consists of base64url characters and dots.
  const auto assertion = [](const std::string& provider, const json& claims) {
    return json{{"postBody", "providerId=" + provider + "&id_token=" + MakeUnsignedJwt(claims)},
                {"requestUri", "http://localhost"},
                {"returnSecureToken", true}};
  };
  // `sub` identifies the user at the provider. "gh-42" comes back at the end of the test, when
  // another account tries to claim it.
  const json octo = {{"sub", "gh-42"}, {"email", "octo@example.com"}, {"login", "octocat"}};
  HttpReply first = Call("verifyAssertion", assertion("code.example", octo));
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_TRUE(first.body["isNewUser"].get<bool>());
  EXPECT_EQ(first.body["providerId"], "code.example");
  EXPECT_EQ(first.body["email"], "octo@example.com");
  // rawUserInfo is a string that holds JSON, not a nested object, so it needs a second parse. The
  // `login` claim must pass through to it.
  const json raw = json::parse(first.body["rawUserInfo"].get<std::string>());
  EXPECT_EQ(raw["login"], "octocat");

  HttpReply again = Call("verifyAssertion", assertion("code.example", octo));
  EXPECT_FALSE(again.body["isNewUser"].get<bool>());
  EXPECT_EQ(again.body["localId"], first.body["localId"]);

  // An opaque access token stands for one fixed user of its provider.
  const json opaque = {{"postBody", "providerId=social.example&access_token=abc123&oauth_token_secret=s"},
                       {"requestUri", "http://localhost"}};
  const HttpReply social = Call("verifyAssertion", opaque);
  ASSERT_EQ(social.status, 200) << social.raw;
  // Repeating the identical request must lead to the same account, even though an opaque token
  // carries no `sub` to match on.
  EXPECT_EQ(Call("verifyAssertion", opaque).body["localId"], social.body["localId"]);

  // The e-mail of a password account: the client must confirm.
  SignUp("pw@example.com");
  const HttpReply confirm =
      Call("verifyAssertion", assertion("code.example", {{"sub", "gh-7"}, {"email", "pw@example.com"}}));
  ASSERT_EQ(confirm.status, 200) << confirm.raw;
  // The conflict is reported as a flag in a 200 reply, not as an error. No ID token comes with it,
  // so the client is not signed in until the user confirms.
  EXPECT_TRUE(confirm.body["needConfirmation"].get<bool>());
  EXPECT_FALSE(confirm.body.contains("idToken"));

  // Linking to the signed-in password account, then to a second account: refused.
  const json pw = Call("verifyPassword", {{"email", "pw@example.com"}, {"password", "secret1"}}).body;
  // An ID token added to the assertion body asks for linking to that account instead of a plain
  // sign-in. The claims carry no e-mail this time, only the provider's user id.
  json link = assertion("code.example", {{"sub", "gh-7"}});
  link["idToken"] = pw["idToken"];
  const HttpReply linked = Call("verifyAssertion", link);
  ASSERT_EQ(linked.status, 200) << linked.raw;
  EXPECT_EQ(linked.body["localId"], pw["localId"]);
  const json providers = Lookup(linked.body["idToken"])["providerUserInfo"];
  // Fatal because the lines below read index 1. The password entry made at sign-up is listed ahead
  // of the linked provider.
  ASSERT_EQ(providers.size(), 2u);
  EXPECT_EQ(providers[1]["providerId"], "code.example");
  EXPECT_EQ(providers[1]["federatedId"], "gh-7");

  // "gh-42" already belongs to the account created at the top of this test, so linking it to the
  // password account must fail.
  link = assertion("code.example", {{"sub", "gh-42"}});
  link["idToken"] = linked.body["idToken"];
  EXPECT_EQ(ErrorMessage(Call("verifyAssertion", link)), "FEDERATED_USER_ID_ALREADY_LINKED");
}

TEST_F(EndpointsTest, RefreshGivesANewIdTokenForTheSameAccount) {
  const json created = SignUp("r@example.com");
  const HttpReply refreshed = Call("token", {{"grantType", "refresh_token"},
                                             {"refreshToken", created["refreshToken"]}});
  ASSERT_EQ(refreshed.status, 200) << refreshed.raw;
  // Refreshing does not rotate the token: the reply repeats the one that was sent. Reply fields
  // use the OAuth spelling with underscores, although the request used grantType and refreshToken.
  EXPECT_EQ(refreshed.body["refresh_token"], created["refreshToken"]);
  EXPECT_EQ(refreshed.body["expires_in"], "3600");
  EXPECT_EQ(refreshed.body["user_id"], created["localId"]);
  // Looking the account up with the new ID token proves that it is usable, not merely present.
  EXPECT_EQ(Lookup(refreshed.body["id_token"])["localId"], created["localId"]);
}

TEST(EmulatorHttpsTest, ServesHttpsAtTheProductionPaths) {
  velmora::testing::TestCertificates certificates;
  ASSERT_TRUE(certificates.ok());
  EmulatorOptions options;
  options.tls_cert_file = certificates.server_cert_file();
  options.tls_key_file = certificates.server_key_file();
  IdentityEmulator emulator(options);
  ASSERT_TRUE(emulator.Start()) << emulator.error();
  // rfind with position 0 can match only at the start, so this is a prefix test: the URL must
  // begin with https and the loopback address.
  EXPECT_EQ(emulator.Url().rfind("https://127.0.0.1:", 0), 0u);

  httplib::SSLClient client("127.0.0.1", emulator.port());
  // The client verifies the server against the test CA. If the emulator presented some other
  // certificate, the handshake would fail and `post` would report status 0.
  client.set_ca_cert_path(certificates.ca_file().c_str());
  client.enable_server_certificate_verification(true);
  // Here the service is chosen by the Host header and the path is the service's own, whereas the
  // plain HTTP tests put the host into the path. A request without a response gives status 0 and
  // null.
  const auto post = [&](const char* host, const std::string& path, const json& body) {
    const httplib::Result result =
        client.Post((path + "?key=k").c_str(), httplib::Headers{{"Host", host}}, body.dump(),
                    "application/json");
    return result ? std::make_pair(result->status, json::parse(result->body, nullptr, false))
                  : std::make_pair(0, json());
  };
  const auto [status, created] = post("identity.nimbus.example", "/identity/v3/relyingparty/signupNewUser",
                                      {{"email", "tls@example.com"}, {"password", "secret1"}});
  ASSERT_EQ(status, 200) << created.dump();
  // The Host value carries ":443" to check that a port suffix does not stop the service from being
  // recognised.
  const auto [refresh_status, refreshed] =
      post("securetoken.nimbus.example:443", "/v1/token",
           {{"grantType", "refresh_token"}, {"refreshToken", created["refreshToken"]}});
  EXPECT_EQ(refresh_status, 200) << refreshed.dump();
  // A service path under the other service's host is not an endpoint.
  EXPECT_EQ(post("identity.nimbus.example", "/v1/token", json::object()).first, 404);

  // A certificate without its key is half a TLS setup, and Start must report failure for it.
  EmulatorOptions half;
  half.tls_cert_file = certificates.server_cert_file();
  IdentityEmulator broken(half);
  EXPECT_FALSE(broken.Start());
}

// Fields the service documents are accepted even where the auth client never sends them.
TEST_F(EndpointsTest, DocumentedRequestFieldsAreAccepted) {
  const json user = SignUp("fields@example.com");
  struct Case {
    const char* endpoint;
    json body;
  };
  // The rows run in order against one emulator and share the account signed up above. Some fields
  // are lists or objects on purpose, such as `localId` and `customParameter`, to check that these
  // shapes are accepted.
  const std::vector<Case> cases = {
      {"verifyPassword", {{"email", "fields@example.com"}, {"password", "secret1"}, {"returnSecureToken", true},
                          {"tenantId", "t1"}, {"clientType", "CLIENT_TYPE_WEB"}, {"captchaResponse", "c"}}},
      {"verifyAssertion", {{"postBody", "providerId=idp.example&access_token=opaque"}, {"requestUri", "http://localhost"},
                           {"returnIdpCredential", true}, {"returnSecureToken", true}, {"autoCreate", true},
                           {"tenantId", "t1"}, {"sessionId", "s"}}},
      {"getAccountInfo", {{"idToken", user["idToken"]}, {"localId", json::array({"x"})},
                          {"email", json::array({"fields@example.com"})}, {"delegatedProjectNumber", "12"}}},
      {"createAuthUri", {{"identifier", "fields@example.com"}, {"continueUri", "http://localhost"},
                         {"customParameter", {{"prompt", "select_account"}}}, {"tenantId", "t1"}}},
      {"signupNewUser", {{"tenantId", "t1"}, {"clientType", "CLIENT_TYPE_WEB"}}},
      {"getOobConfirmationCode", {{"requestType", "PASSWORD_RESET"}, {"email", "fields@example.com"},
                                  {"continueUrl", "http://localhost"}, {"canHandleCodeInApp", false}}},
      {"setAccountInfo", {{"idToken", user["idToken"]}, {"displayName", "F"}, {"validSince", "1700000000"},
                          {"tenantId", "t1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const HttpReply reply = Call(c.endpoint, c.body);
    // Checking the status is enough here, because an unrecognised field name would give 400, as
    // the `favouriteColour` row of ErrorTable shows.
    EXPECT_EQ(reply.status, 200) << reply.raw;
  }
}

TEST_F(EndpointsTest, SixtyFourBitTimesAreDecimalStrings) {
  const json user = Lookup(SignUp("times@example.com")["idToken"]);
  for (const char* name : {"createdAt", "lastLoginAt", "validSince"}) {
    SCOPED_TRACE(name);
    // Fatal because the conversion to std::string on the next line throws for a JSON number.
    ASSERT_TRUE(user[name].is_string()) << user.dump();
    const std::string text = user[name];
    // Needed beside the digit check, since find_first_not_of gives npos for an empty string as
    // well.
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos);
  }
  // This lower bound tells milliseconds from seconds: a present-day time in seconds has ten digits
  // and would fall far below it.
  EXPECT_GE(std::stoll(user["createdAt"].get<std::string>()), 1700000000000LL);
  // validSince counts seconds and createdAt milliseconds. For example, a createdAt of
  // 1700000000123 goes with a validSince of 1700000000, because the division drops the remainder.
  EXPECT_EQ(std::stoll(user["validSince"].get<std::string>()),
            std::stoll(user["createdAt"].get<std::string>()) / 1000);
}

TEST_F(EndpointsTest, TokenEndpointTakesTheOAuthFormAndJson) {
  const json user = SignUp("form@example.com");
  const std::string refresh = user["refreshToken"];
  httplib::Client client("127.0.0.1", emulator_.port());
  const std::string target = IdentityEmulator::EndpointPath("token") + "?key=k";
  // The refresh token goes into the form unescaped, so this relies on it holding no characters
  // with a special meaning there, such as `&`, `+` or `%`.
  const httplib::Result form = client.Post(
      target.c_str(), "grant_type=refresh_token&refresh_token=" + refresh, "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 200) << form->body;
  EXPECT_EQ(JwtClaims(json::parse(form->body)["id_token"])["sub"], user["localId"]);

  struct Case {
    const char* name;
    std::string body;
    std::string content_type;
    int status;
    const char* message;
  };
  // The first two rows reuse the refresh token already spent above, which works because refreshing
  // does not use it up. "refresh%5Ftoken" must decode to "refresh_token", and the charset
  // parameter must not keep the content type from being recognised as a form.
  const std::vector<Case> cases = {
      {"JSON, OAuth spelling", json{{"grant_type", "refresh_token"}, {"refresh_token", refresh}}.dump(),
       "application/json", 200, ""},
      {"form with charset and escapes", "grant_type=refresh%5Ftoken&refresh_token=" + refresh,
       "application/x-www-form-urlencoded; charset=utf-8", 200, ""},
      {"form without a token", "grant_type=refresh_token", "application/x-www-form-urlencoded", 400,
       "MISSING_REFRESH_TOKEN"},
      {"form with an unknown field", "grant_type=refresh_token&refresh_token=x&colour=red",
       "application/x-www-form-urlencoded", 400,
       "INVALID_PAYLOAD : Invalid JSON payload received. Unknown name \"colour\"."},
      {"multipart", "--b\r\nContent-Disposition: form-data; name=\"grant_type\"\r\n\r\nrefresh_token\r\n--b--\r\n",
       "multipart/form-data; boundary=b", 400, "INVALID_PAYLOAD : Invalid JSON payload received."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const httplib::Result result = client.Post(target.c_str(), c.body, c.content_type.c_str());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status) << result->body;
    // Success rows leave `message` empty and their replies have no error object to read, so the
    // message is compared for refused requests only.
    if (c.status != 200) {
      EXPECT_EQ(json::parse(result->body)["error"]["message"], c.message);
    }
  }
}

// A multipart body is refused, never read as an empty request (which would
// create an anonymous account).
TEST_F(EndpointsTest, MultipartBodiesAreRefused) {
  httplib::Client client("127.0.0.1", emulator_.port());
  // Each item lists name, content, file name and content type, and the last two stay empty for a
  // plain field. httplib picks the boundary and sets the multipart content type itself.
  httplib::MultipartFormDataItems items = {{"email", "m@example.com", "", ""}};
  const httplib::Result result =
      client.Post((IdentityEmulator::EndpointPath("signupNewUser") + "?key=k").c_str(), items);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 400);
  EXPECT_EQ(json::parse(result->body)["error"]["message"], "INVALID_PAYLOAD : Invalid JSON payload received.");
  // The status alone would not show that nothing was stored, so the account list is checked too.
  EXPECT_TRUE(emulator_.ListAccounts().empty());
}

}  // namespace
}  // namespace velmora::emulator::testing
