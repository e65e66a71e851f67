// The provider sign-in over HTTP: createAuthUri with a provider, the provider page
// and its form, and verifyAssertion with the redirect the page answered.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/identity_emulator/emulator_test_client.h"
#include "nimbus/net/http_request_reader.h"
#include "tools/identity_emulator/identity_emulator.h"
#include "tools/identity_emulator/identity_service.h"
#include "tools/identity_emulator/service_text.h"

namespace velmora::emulator::testing {

using nimbus::net::QueryParam;
namespace {

using nlohmann::json;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Drives provider sign-in through an emulator that each test starts for itself. A test begins a
// session, posts an answer to the page's form, takes the Location from the 303 reply and hands it
// back together with the same session ID; the JSON from the first step is what ties the steps
// together. Accounts, sessions and the service clock live in the fixture's emulator, so within a
// test the order of steps matters and earlier steps shape later results. Beside the successful
// paths, the tests check which refusals leave a session or a code usable.
constexpr char kProvider[] = "idp.example";
// The app's loopback listener; nothing listens there, the tests only read the redirect.
constexpr char kContinue[] = "http://127.0.0.1:5555/0123456789abcdef0123456789abcdef";
// The type Submit sends unless told otherwise; the page refuses the other types tried below with
// 415.
constexpr char kForm[] = "application/x-www-form-urlencoded";

// Only values are percent-encoded. Names go out as they are, so callers must use plain names that
// need no encoding. The pairs (a, x) and (b, y) give "a=x&b=y"; an empty list gives "".
std::string FormText(const Fields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // The separator depends on the text so far: it is empty only before the first pair, because
    // even an empty name and value add "=".
    out += (out.empty() ? "" : "&") + name + "=" + service_text::PercentEncode(value);
  }
  return out;
}

std::string QueryOf(const std::string& url) {
  const std::size_t mark = url.find('?');
  return mark == std::string::npos ? "" : url.substr(mark + 1);
}

// GoogleTest builds a new fixture object for each test, so each test has its own emulator and
// port. The helpers check the status of the steps that must succeed and return the whole reply
// where a test wants to look at a refusal.
class ProviderFlowTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test talks to an emulator that
  // did not start.
  void SetUp() override { ASSERT_TRUE(emulator_.Start()) << emulator_.error(); }

  HttpReply Call(const std::string& endpoint, const json& body) {
    return CallEndpoint(emulator_.port(), endpoint, body);
  }
  // createAuthUri for `provider`; the reply body.
  json Begin(const std::string& continue_uri = kContinue, const std::string& provider = kProvider,
             json extra = json::object()) {
    // These two assignments come after the caller's extras and overwrite the same keys there. A
    // test that needs a missing or malformed one calls createAuthUri directly instead.
    extra["providerId"] = provider;
    extra["continueUri"] = continue_uri;
    const HttpReply reply = Call("createAuthUri", extra);
    // ASSERT_ macros need a function returning void, so this can only record the failure and go
    // on; after a failed begin, the later failures of the test are mostly consequences of this
    // one.
    EXPECT_EQ(reply.status, 200) << reply.raw;
    return reply.body;
  }
  // The ID goes into the query without encoding, so pass an issued session ID or a literal made of
  // plain characters.
  HttpReply Page(const std::string& session_id) {
    return Send(emulator_.port(), "GET", "/emulator/auth/provider?sessionId=" + session_id, "");
  }
  // Posts the page's form as a browser on the page would (own Origin).
  HttpReply Submit(const std::string& session_id, Fields fields,
                   const std::string& origin = "", const std::string& type = kForm) {
    // The list is taken by value, so a test can send the same answer several times without the
    // session ID piling up in it.
    fields.insert(fields.begin(), {"sessionId", session_id});
    // An empty origin stands for the emulator's own URL. This helper therefore cannot send a post
    // without an Origin header; the test that needs one calls SendWith itself.
    return SendWith(emulator_.port(), "POST", "/emulator/auth/provider", FormText(fields), type,
                    {{"Origin", origin.empty() ? emulator_.Url() : origin}});
  }
  // Begins a session and answers its page with a new account; the Location.
  std::string NewAccountRedirect(const json& begun, const std::string& email,
                                 const std::string& name = "", const std::string& photo = "") {
    // Name and photo are sent even when empty, so an empty field has to count as "not given" and
    // not as a bad value.
    const HttpReply answered = Submit(begun["sessionId"], {{"action", "new"}, {"email", email},
                                                           {"displayName", name}, {"photoUrl", photo}});
    EXPECT_EQ(answered.status, 303) << answered.raw;
    // Without a Location header this returns "", so the status check above reports the failure
    // rather than an exception from at().
    return answered.headers.count("location") ? answered.headers.at("location") : "";
  }
  // Reads nothing but the session ID from `begun`, so a test may pass a hand-made object with just
  // that key, or pair one session with the redirect of another.
  HttpReply Assert(const json& begun, const std::string& request_uri, const std::string& id_token = "") {
    json body = {{"returnSecureToken", true}, {"requestUri", request_uri},
                 {"sessionId", begun["sessionId"]}, {"returnIdpCredential", true}};
    // The field is left out when there is no token, because its presence changes the request from
    // signing in to linking the provider to that token's user.
    if (!id_token.empty()) body["idToken"] = id_token;
    return Call("verifyAssertion", body);
  }
  // The status is not checked here; a failed sign-up shows up where the test uses the missing uid
  // or token.
  json SignUp(const std::string& email) {
    return Call("signupNewUser", {{"email", email}, {"password", "secret1"}, {"returnSecureToken", true}})
        .body;
  }
  // One ID token names one user, so the first list entry is the whole answer. A body that is not
  // an object gives a null value.
  json Lookup(const std::string& id_token) {
    const HttpReply reply = Call("getAccountInfo", {{"idToken", id_token}});
    EXPECT_EQ(reply.status, 200) << reply.raw;
    return reply.body.is_object() ? reply.body["users"][0] : json();
  }

  IdentityEmulator emulator_;
};

TEST_F(ProviderFlowTest, NewAccountWalksThePageAndSignsIn) {
  // The scope and the parameter are followed through the flow: the page must show both, and the
  // scope must come back in the access token's claims.
  const json begun = Begin(kContinue, kProvider,
                           {{"oauthScope", "profile email"}, {"customParameter", {{"prompt", "consent"}}}});
  EXPECT_EQ(begun["kind"], "nimbus#CreateAuthUriResponse");
  EXPECT_EQ(begun["providerId"], kProvider);
  const std::string session = begun["sessionId"];
  // The provider page is served by the emulator itself, so the address must carry its own base URL
  // and the session just issued.
  EXPECT_EQ(begun["authUri"], emulator_.Url("/emulator/auth/provider?sessionId=" + session));

  const HttpReply page = Page(session);
  ASSERT_EQ(page.status, 200) << page.raw;
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  // Together these headers keep the page out of frames and make the browser block any kind of load
  // the policy does not explicitly permit.
  EXPECT_EQ(page.headers.at("x-frame-options"), "DENY");
  EXPECT_NE(page.headers.at("content-security-policy").find("default-src 'none'"), std::string::npos);
  // The last two fragments come from Begin and not from the page's template; a custom parameter is
  // shown as key=value.
  for (const char* part :
       {"<form method=\"post\" action=\"/emulator/auth/provider\"",
        "<input type=\"hidden\" name=\"sessionId\" value=\"", "name=\"action\" value=\"new\"",
        "name=\"action\" value=\"cancel\"", "<label for=\"email\">E-mail</label>",
        "<label for=\"displayName\">Display name</label>", "<label for=\"photoUrl\">Photo URL</label>",
        "<button type=\"submit\">Continue</button>", "<button type=\"submit\">Cancel</button>",
        "profile email", "prompt=consent"}) {
    EXPECT_NE(page.raw.find(part), std::string::npos) << part;
  }
  // The page must work without scripts and without fetching other resources, in line with the
  // "default-src 'none'" policy checked above.
  EXPECT_EQ(page.raw.find("<script"), std::string::npos);
  EXPECT_EQ(page.raw.find("src="), std::string::npos);
  EXPECT_EQ(page.raw.find("Continue as"), std::string::npos) << "the provider has no accounts yet";

  // The mixed case is deliberate input: the address must come back in lower case in the reply, the
  // raw user info and the account's provider entry.
  const std::string location =
      NewAccountRedirect(begun, "Ada@Example.com", "Ada", "https://img.example/ada.png");
  // rfind with position 0 can only match at the start, so this is a prefix test. The continue
  // address has no query of its own here, hence '?' before the code; the cancel test covers '&'.
  ASSERT_EQ(location.rfind(std::string(kContinue) + "?code=", 0), 0u) << location;
  const std::string code = QueryParam(QueryOf(location), "code").value_or("");
  const std::string state = QueryParam(QueryOf(location), "state").value_or("");
  EXPECT_GE(code.size(), 32u);
  EXPECT_GE(state.size(), 32u);

  // Taken before verifyAssertion, so the sign-in cannot carry an earlier time. The unit is
  // milliseconds since the epoch, the same as lastLoginAt, and this test does not move the service
  // clock.
  const std::int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count();
  const HttpReply signed_in = Assert(begun, location);
  ASSERT_EQ(signed_in.status, 200) << signed_in.raw;
  const json& r = signed_in.body;
  EXPECT_EQ(r["kind"], "nimbus#VerifyAssertionResponse");
  EXPECT_TRUE(r["isNewUser"].get<bool>());
  EXPECT_EQ(r["providerId"], kProvider);
  EXPECT_EQ(r["email"], "ada@example.com");
  EXPECT_TRUE(r["emailVerified"].get<bool>());
  EXPECT_EQ(r["displayName"], "Ada");
  EXPECT_EQ(r["photoUrl"], "https://img.example/ada.png");
  EXPECT_EQ(r["expiresIn"], "3600");
  EXPECT_FALSE(r["refreshToken"].get<std::string>().empty());
  const std::string federated_id = r["federatedId"];
  EXPECT_FALSE(federated_id.empty());
  // rawUserInfo is a text that itself holds JSON, so it needs a parse of its own; malformed text
  // throws and fails the test.
  const json raw = json::parse(r["rawUserInfo"].get<std::string>());
  EXPECT_EQ(raw["id"], federated_id);
  EXPECT_EQ(raw["email"], "ada@example.com");
  EXPECT_EQ(raw["name"], "Ada");
  EXPECT_EQ(raw["picture"], "https://img.example/ada.png");
  // Each of the three tokens carries a different fact: the provider's ID token names the provider
  // account, its access token the granted scope, and the emulator's own ID token the provider used
  // to sign in.
  EXPECT_EQ(JwtClaims(r["oauthIdToken"])["sub"], federated_id);
  EXPECT_EQ(JwtClaims(r["oauthAccessToken"])["scope"], "profile email");
  EXPECT_EQ(JwtClaims(r["idToken"])["nimbus"]["sign_in_provider"], kProvider);

  const json user = Lookup(r["idToken"]);
  EXPECT_EQ(user["localId"], r["localId"]);
  // lastLoginAt arrives as decimal text, so it is converted before the comparison; comparing texts
  // would order "9" after "10".
  EXPECT_GE(std::stoll(user["lastLoginAt"].get<std::string>()), before);
  // An account that began at the provider has no password entry, so the provider's entry is the
  // only one. An account with a password shows two, as in the linking test.
  ASSERT_EQ(user["providerUserInfo"].size(), 1u);
  EXPECT_EQ(user["providerUserInfo"][0]["providerId"], kProvider);
  EXPECT_EQ(user["providerUserInfo"][0]["federatedId"], federated_id);
  EXPECT_EQ(user["providerUserInfo"][0]["email"], "ada@example.com");
}

// Walks one provider account through four sessions: created, chosen from the list, matched by
// address, and finally an ID that is not listed.
TEST_F(ProviderFlowTest, ExistingAccountIsListedAndSignsInAgain) {
  const json first = Begin();
  const json created = Assert(first, NewAccountRedirect(first, "ada@example.com", "Ada")).body;
  // Despite the name, this holds the time of the first sign-in, the value that the second one must
  // exceed.
  const std::string created_at = Lookup(created["idToken"])["lastLoginAt"];

  const json second = Begin();
  const HttpReply page = Page(second["sessionId"]);
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.raw.find("<button type=\"submit\">Continue as ada@example.com</button>"), std::string::npos);
  // The "Continue as" button depends on this hidden field: it is the value a browser would post,
  // and the one Submit sends below with the "account" action.
  EXPECT_NE(page.raw.find("name=\"federatedId\" value=\"" + created["federatedId"].get<std::string>() + "\""),
            std::string::npos);
  // Accounts of another provider are not this provider's.
  const json other = Begin(kContinue, "other.example");
  EXPECT_EQ(Page(other["sessionId"]).raw.find("Continue as"), std::string::npos);

  // Without the step both sign-ins could fall in the same millisecond and the strict comparison
  // below would fail. Five seconds is far inside the ten minutes a session lives, so `second`
  // stays usable.
  emulator_.service().AdvanceClock(std::chrono::seconds(5));
  const HttpReply chosen = Submit(second["sessionId"], {{"action", "account"}, {"federatedId", created["federatedId"]}});
  ASSERT_EQ(chosen.status, 303) << chosen.raw;
  const HttpReply again = Assert(second, chosen.headers.at("location"));
  ASSERT_EQ(again.status, 200) << again.raw;
  EXPECT_FALSE(again.body["isNewUser"].get<bool>());
  EXPECT_EQ(again.body["localId"], created["localId"]);
  EXPECT_EQ(again.body["displayName"], "Ada");
  EXPECT_GT(std::stoll(Lookup(again.body["idToken"])["lastLoginAt"].get<std::string>()),
            std::stoll(created_at));

  // A new account with the address of an existing one is that provider account.
  const json third = Begin();
  // The address differs from the stored one only in case and no name is given, so the match rests
  // on the address alone.
  const HttpReply same = Assert(third, NewAccountRedirect(third, "ADA@example.com"));
  EXPECT_EQ(same.body["federatedId"], created["federatedId"]);
  EXPECT_EQ(same.body["localId"], created["localId"]);
  // Three sign-ins have succeeded by now, yet they all lead to one local account.
  EXPECT_EQ(emulator_.ListAccounts().size(), 1u);

  // A choice of an account the provider does not have: the page again, with a refusal.
  const json fourth = Begin();
  // The refusal is the form page with an alert and status 400, not a redirect, so the app hears
  // nothing of it and the user can answer again.
  const HttpReply unknown = Submit(fourth["sessionId"], {{"action", "account"}, {"federatedId", "nobody"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_NE(unknown.raw.find("role=\"alert\""), std::string::npos);
  EXPECT_EQ(Page(fourth["sessionId"]).status, 200) << "a refused answer leaves the session open";
}

TEST_F(ProviderFlowTest, LinksToTheSignedInUser) {
  const json password = SignUp("pw@example.com");
  const json begun = Begin();
  // The two addresses differ on purpose: only the ID token can connect the provider account to the
  // password user, not a matching address.
  const HttpReply linked = Assert(begun, NewAccountRedirect(begun, "work@corp.example"), password["idToken"]);
  ASSERT_EQ(linked.status, 200) << linked.raw;
  EXPECT_EQ(linked.body["localId"], password["localId"]);
  EXPECT_FALSE(linked.body["isNewUser"].get<bool>());
  const json providers = Lookup(linked.body["idToken"])["providerUserInfo"];
  // The password entry comes first and the linked provider second, which is why index 1 is read
  // below.
  ASSERT_EQ(providers.size(), 2u);
  EXPECT_EQ(providers[1]["providerId"], kProvider);
  EXPECT_EQ(providers[1]["federatedId"], linked.body["federatedId"]);

  // That provider account now belongs to pw@: another user cannot take it.
  const json other = SignUp("other@example.com");
  const json again = Begin();
  // The page accepts this choice, since the account does exist at the provider. The conflict is
  // found only when verifyAssertion is asked to link it to a second user.
  const HttpReply chosen = Submit(again["sessionId"], {{"action", "account"}, {"federatedId", linked.body["federatedId"]}});
  EXPECT_EQ(ErrorMessage(Assert(again, chosen.headers.at("location"), other["idToken"])),
            "FEDERATED_USER_ID_ALREADY_LINKED");
}

// The same address at the provider and on a password account has two outcomes, and the password
// account's verified flag alone decides between them.
TEST_F(ProviderFlowTest, SameAddressAsAnUnlinkedAccount) {
  struct Case {
    const char* name;
    bool verified;
  };
  for (const Case& c : {Case{"unverified address: the client must confirm", false},
                        Case{"verified address: linked and signed in", true}}) {
    SCOPED_TRACE(c.name);
    // Both cases sign up the same address in one emulator, so the account left by the first has to
    // go before the second begins.
    emulator_.ClearAccounts();
    const json password = SignUp("pw@example.com");
    if (c.verified) {
      // Verifying takes two calls: one issues a code, the other applies it. The test reads the
      // newest code straight from the emulator, so no other code may be requested in between.
      ASSERT_EQ(Call("getOobConfirmationCode", {{"requestType", "VERIFY_EMAIL"}, {"idToken", password["idToken"]}}).status, 200);
      ASSERT_EQ(Call("setAccountInfo", {{"oobCode", emulator_.OobCodes().back().code}}).status, 200);
    }
    const json begun = Begin();
    // No ID token is passed, so the shared address is all that links the two accounts.
    const HttpReply reply = Assert(begun, NewAccountRedirect(begun, "pw@example.com"));
    ASSERT_EQ(reply.status, 200) << reply.raw;
    if (!c.verified) {
      // This outcome is not an error: the status is 200, but the reply has no tokens, so a client
      // must look at needConfirmation before treating it as a sign-in.
      EXPECT_TRUE(reply.body["needConfirmation"].get<bool>());
      EXPECT_EQ(reply.body["email"], "pw@example.com");
      EXPECT_FALSE(reply.body.contains("idToken"));
      EXPECT_FALSE(reply.body.contains("refreshToken"));
      EXPECT_EQ(emulator_.ListAccounts().at(0).providers.size(), 1u) << "nothing was linked";
    } else {
      EXPECT_FALSE(reply.body.contains("needConfirmation"));
      EXPECT_EQ(reply.body["localId"], password["localId"]);
      EXPECT_FALSE(reply.body["isNewUser"].get<bool>());
      EXPECT_EQ(Lookup(reply.body["idToken"])["providerUserInfo"].size(), 2u);
    }
    // Neither outcome may create a second account for the address.
    EXPECT_EQ(emulator_.ListAccounts().size(), 1u);
  }
}

TEST_F(ProviderFlowTest, CancelRedirectsWithAccessDenied) {
  // A continue address with a query of its own must keep it: the answer is appended with '&',
  // giving "?from=app&error=access_denied&state=...".
  const json begun = Begin(std::string(kContinue) + "?from=app");
  const HttpReply cancelled = Submit(begun["sessionId"], {{"action", "cancel"}});
  ASSERT_EQ(cancelled.status, 303) << cancelled.raw;
  const std::string location = cancelled.headers.at("location");
  EXPECT_EQ(location.rfind(std::string(kContinue) + "?from=app&error=access_denied&state=", 0), 0u) << location;
  const std::string query = QueryOf(location);
  // A denial still carries the state, so the client can tie it to its session. The code parameter
  // has to be missing altogether, not just empty.
  EXPECT_FALSE(QueryParam(query, "state").value_or("").empty());
  EXPECT_FALSE(QueryParam(query, "code"));

  // Answered once: the page and its form are gone, and the redirect signs nobody in.
  const HttpReply page = Page(begun["sessionId"]);
  // 410 means a session that existed but is over; an ID that was never issued gets 404 in a later
  // test.
  EXPECT_EQ(page.status, 410);
  EXPECT_EQ(page.raw.find("<form"), std::string::npos);
  EXPECT_EQ(Submit(begun["sessionId"], {{"action", "new"}, {"email", "a@example.com"}}).status, 410);
  // The state in this redirect is genuine, so the refusal comes from the denial recorded at the
  // provider and not from a mismatch.
  EXPECT_EQ(ErrorMessage(Assert(begun, location)), "INVALID_IDP_RESPONSE : access was denied at the provider");
  EXPECT_TRUE(emulator_.ListAccounts().empty());
}

TEST_F(ProviderFlowTest, EveryShownValueIsEscaped) {
  // Contains all five characters that matter in HTML text and quoted attributes: <, >, \", ' and
  // &. The expected text further down is this string with each of them replaced.
  const std::string markup = "<script>alert(1)</script>\"'&";
  const json first = Begin();
  // Stores an account whose display name is markup before the page is fetched, so whatever the
  // page shows of that account falls under the same checks.
  ASSERT_EQ(Assert(first, NewAccountRedirect(first, "ada@example.com", markup)).status, 200);

  // The markup enters as scope, parameter name and parameter value. The login_hint value tries to
  // close the attribute it is placed in and open a tag.
  const json begun = Begin(kContinue, kProvider,
                           {{"oauthScope", markup}, {"customParameter", {{"login_hint", "\"><b>x"}, {markup, markup}}}});
  const HttpReply page = Page(begun["sessionId"]);
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.raw.find("<script"), std::string::npos);
  EXPECT_EQ(page.raw.find("<b>"), std::string::npos);
  // This also binds the page's own template: it may not put a tag directly after a tag that ends
  // in a quoted attribute, or the test fails without any escaping being wrong.
  EXPECT_EQ(page.raw.find("\"><"), std::string::npos);
  EXPECT_NE(page.raw.find("&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;"), std::string::npos);
  EXPECT_NE(page.raw.find("value=\"&quot;&gt;&lt;b&gt;x\""), std::string::npos) << "the hint fills the e-mail";

  // A refused new account shows what was sent, escaped, and keeps the session open.
  const HttpReply refused = Submit(begun["sessionId"], {{"action", "new"}, {"email", "<i>no"}, {"displayName", markup}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.raw.find("<i>"), std::string::npos);
  EXPECT_EQ(refused.raw.find("<script"), std::string::npos);
  EXPECT_NE(refused.raw.find("value=\"&lt;i&gt;no\""), std::string::npos);
  EXPECT_NE(refused.raw.find("role=\"alert\""), std::string::npos);
  // The address is valid here, so the photo address alone causes the refusal. The next post leaves
  // the photo out and succeeds, which also shows that two refusals did not close the session.
  const HttpReply bad_photo = Submit(begun["sessionId"], {{"action", "new"}, {"email", "b@example.com"},
                                                          {"photoUrl", "javascript:alert(1)"}});
  EXPECT_EQ(bad_photo.status, 400);
  EXPECT_EQ(Submit(begun["sessionId"], {{"action", "new"}, {"email", "b@example.com"}}).status, 303);
}

TEST_F(ProviderFlowTest, RedirectsThatDoNotMatchTheirSessionAreRefused) {
  // Both sessions use the same continue address, so only state and code can tell their redirects
  // apart.
  const json a = Begin();
  const json b = Begin();
  const std::string a_location = NewAccountRedirect(a, "a@example.com");
  const std::string b_location = NewAccountRedirect(b, "b@example.com");
  const std::string a_state = QueryParam(QueryOf(a_location), "state").value_or("");
  const std::string b_code = QueryParam(QueryOf(b_location), "code").value_or("");
  // Spends a's code before the table runs, which the "reused code" case depends on. The code of b
  // must stay unspent until the end of the test.
  ASSERT_EQ(Assert(a, a_location).status, 200);
  const std::string b_query = QueryOf(b_location);
  const std::string b_state = QueryParam(b_query, "state").value_or("");

  // The session is a JSON value, not a reference to a or b, so a case can name a session that does
  // not exist.
  struct Case {
    const char* name;
    json session;
    std::string request_uri;
    const char* message;
  };
  const std::string prefix = "INVALID_IDP_RESPONSE : ";
  // Each case changes one thing in an otherwise valid request, so its message shows which check
  // stopped it. For b's code to reach the check for another session, for example, it is sent with
  // a's own state; with b's state the answer would be "state mismatch", as in the case that sends
  // b's whole redirect.
  const std::vector<Case> cases = {
      {"other port", b, "http://127.0.0.1:5556/0123456789abcdef0123456789abcdef?" + b_query,
       "the request URI is not the session's continue URI"},
      {"other path", b, "http://127.0.0.1:5555/ffffffffffffffffffffffffffffffff?" + b_query,
       "the request URI is not the session's continue URI"},
      {"other scheme", b, "https://127.0.0.1:5555/0123456789abcdef0123456789abcdef?" + b_query,
       "the request URI is not the session's continue URI"},
      {"not a URL", b, "nonsense", "the request URI is not the session's continue URI"},
      {"unknown session", {{"sessionId", "no-such-session"}}, b_location, "unknown or expired session"},
      {"another session's redirect", a, b_location, "state mismatch"},
      {"state mismatch", b, std::string(kContinue) + "?code=" + b_code + "&state=forged", "state mismatch"},
      {"no code", b, std::string(kContinue) + "?state=" + b_state, "no code in the request URI"},
      {"unknown code", b, std::string(kContinue) + "?code=guess&state=" + b_state, "unknown code"},
      {"code of another session", a, std::string(kContinue) + "?code=" + b_code + "&state=" + a_state,
       "the code was issued for another session"},
      {"reused code", a, a_location, "the code was already used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = Assert(c.session, c.request_uri);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(ErrorMessage(reply), prefix + c.message);
  }
  // Leaving the request URI out has an error of its own, without the prefix the cases above share.
  EXPECT_EQ(ErrorMessage(Call("verifyAssertion", {{"sessionId", b["sessionId"]}})), "MISSING_REQUEST_URI");
  // None of the refusals spent b's code; the host's case and an explicit port do not matter.
  const HttpReply b_signed_in =
      Assert(b, "HTTP://127.0.0.1:5555/0123456789abcdef0123456789abcdef?" + b_query);
  EXPECT_EQ(b_signed_in.status, 200) << b_signed_in.raw;
  // Exactly the two sign-ins that succeeded left an account; no refused request created one.
  EXPECT_EQ(emulator_.ListAccounts().size(), 2u);
}

TEST_F(ProviderFlowTest, SessionLivesTenMinutesOnTheServiceClock) {
  struct Case {
    const char* name;
    std::chrono::seconds page_to_redirect;
    bool signs_in;
  };
  // 9 * 60 + 59 is 599 seconds and still signs in; 600 is refused, so a session is already over at
  // the limit itself.
  for (const Case& c : {Case{"just inside", std::chrono::seconds(9 * 60 + 59), true},
                        Case{"at ten minutes", std::chrono::seconds(10 * 60), false}}) {
    SCOPED_TRACE(c.name);
    const json begun = Begin();
    const std::string location = NewAccountRedirect(begun, std::string("u") + c.name[0] + "@example.com");
    // The steps add up over the loop, so each case must begin a session of its own after the
    // previous step; a session from before the loop would age through both.
    emulator_.service().AdvanceClock(c.page_to_redirect);
    const HttpReply reply = Assert(begun, location);
    if (c.signs_in) {
      EXPECT_EQ(reply.status, 200) << reply.raw;
    } else {
      EXPECT_EQ(ErrorMessage(reply), "INVALID_IDP_RESPONSE : unknown or expired session");
      const HttpReply page = Page(begun["sessionId"]);
      EXPECT_EQ(page.status, 410);
      EXPECT_EQ(page.raw.find("<form"), std::string::npos);
    }
  }
  // Over HTTP too.
  const json begun = Begin();
  ASSERT_EQ(Send(emulator_.port(), "POST", "/emulator/v1/clock", R"({"advanceSeconds":600})").status, 200);
  // This session was never answered, so its 410 comes from age alone.
  EXPECT_EQ(Page(begun["sessionId"]).status, 410);
  // An advance of zero is refused rather than accepted as a step that does nothing.
  EXPECT_EQ(Send(emulator_.port(), "POST", "/emulator/v1/clock", R"({"advanceSeconds":0})").status, 400);
}

TEST_F(ProviderFlowTest, SwitchedOffProviderIsNotAllowed) {
  // Two switches guard the flow, one for this provider and one for federated sign-in as a whole;
  // turning off either is enough to refuse it.
  for (const char* method : {kProvider, kMethodFederated}) {
    SCOPED_TRACE(method);
    emulator_.SetSignInMethodEnabled(method, false);
    EXPECT_EQ(ErrorMessage(Call("createAuthUri", {{"providerId", kProvider}, {"continueUri", kContinue}})),
              "OPERATION_NOT_ALLOWED");
    // Turned on again at once, so that the next round tests only its own switch.
    emulator_.SetSignInMethodEnabled(method, true);
  }
  // Switched off between the page and the redirect: refused, and the code is not spent.
  const json begun = Begin();
  const std::string location = NewAccountRedirect(begun, "a@example.com");
  // The switch is checked again at verifyAssertion. The same redirect works once the provider is
  // back on, which it could not do if the refusal had used up the code.
  emulator_.SetSignInMethodEnabled(kProvider, false);
  EXPECT_EQ(ErrorMessage(Assert(begun, location)), "OPERATION_NOT_ALLOWED");
  emulator_.SetSignInMethodEnabled(kProvider, true);
  EXPECT_EQ(Assert(begun, location).status, 200);
}

TEST_F(ProviderFlowTest, CreateAuthUriRefusesWhatThePageCannotServe) {
  struct Case {
    const char* name;
    json body;
    const char* message;
  };
  // Each body has one defect. The script address is written with \"//\" and a host, so its scheme
  // has to be what rules it out. The line break matters because the address later becomes a
  // Location header, where CR LF would start another header.
  const std::vector<Case> cases = {
      {"no continue address", {{"providerId", kProvider}}, "MISSING_CONTINUE_URI"},
      {"relative continue address", {{"providerId", kProvider}, {"continueUri", "/callback"}}, "INVALID_CONTINUE_URI"},
      {"other scheme", {{"providerId", kProvider}, {"continueUri", "ftp://127.0.0.1/x"}}, "INVALID_CONTINUE_URI"},
      {"script address", {{"providerId", kProvider}, {"continueUri", "javascript://x/%0aalert(1)"}}, "INVALID_CONTINUE_URI"},
      {"user info", {{"providerId", kProvider}, {"continueUri", "http://me@127.0.0.1:1/x"}}, "INVALID_CONTINUE_URI"},
      {"fragment", {{"providerId", kProvider}, {"continueUri", "http://127.0.0.1:1/x#y"}}, "INVALID_CONTINUE_URI"},
      {"line break", {{"providerId", kProvider}, {"continueUri", "http://127.0.0.1:1/x\r\nSet-Cookie: a=b"}},
       "INVALID_CONTINUE_URI"},
      {"password is no provider", {{"providerId", "password"}, {"continueUri", kContinue}}, "INVALID_PROVIDER_ID"},
      {"empty provider", {{"providerId", ""}, {"continueUri", kContinue}}, "INVALID_PROVIDER_ID"},
      {"provider with a space", {{"providerId", "a b"}, {"continueUri", kContinue}}, "INVALID_PROVIDER_ID"},
      {"parameters not texts", {{"providerId", kProvider}, {"continueUri", kContinue}, {"customParameter", {{"a", 1}}}},
       "INVALID_PAYLOAD : oauthScope or customParameter too large or not texts"},
      {"parameters not an object", {{"providerId", kProvider}, {"continueUri", kContinue}, {"customParameter", "a=b"}},
       "INVALID_PAYLOAD : oauthScope or customParameter too large or not texts"},
      {"scopes too long", {{"providerId", kProvider}, {"continueUri", kContinue}, {"oauthScope", std::string(1025, 's')}},
       "INVALID_PAYLOAD : oauthScope or customParameter too large or not texts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes through Call because Begin expects status 200 and always fills in both addresses and
    // provider.
    EXPECT_EQ(ErrorMessage(Call("createAuthUri", c.body)), c.message);
  }
}

TEST_F(ProviderFlowTest, PageAnswersOnlyItsOwnForm) {
  const json begun = Begin();
  const std::string session = begun["sessionId"];
  // A complete and valid answer, so in the table below only the origin or the content type can be
  // the reason for a refusal.
  const Fields account = {{"action", "new"}, {"email", "a@example.com"}};
  struct Case {
    const char* name;
    std::string origin;
    std::string type;
    int status;
  };
  // \"null\" is the literal text browsers send for an opaque origin. An empty origin makes Submit
  // send the emulator's own, so the 415 rows get past the origin check and fail on the type.
  const std::vector<Case> cases = {
      {"another origin", "http://evil.example", kForm, 403},
      {"an opaque origin", "null", kForm, 403},
      {"JSON", "", "application/json", 415},
      {"plain text", "", "text/plain", 415},
      {"multipart", "", "multipart/form-data; boundary=x", 415},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Submit(session, account, c.origin, c.type).status, c.status);
  }
  // The name alone is as long as the whole form may be, so the field names and the other values
  // push the body over the limit.
  const HttpReply big = Submit(session, {{"action", "new"}, {"email", "a@example.com"},
                                         {"displayName", std::string(IdentityService::kMaxProviderFormBytes, 'n')}});
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(Submit(session, {{"action", "sideways"}}).status, 400);
  EXPECT_EQ(SendWith(emulator_.port(), "PUT", "/emulator/auth/provider", "", kForm, {}).status, 405);
  // An ID that was never issued gives 404, unlike the 410 of a session that was answered or has
  // expired.
  const HttpReply unknown = Page("no-such-session");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.raw.find("<form"), std::string::npos);

  // Refusals answered nothing: the session still takes its answer (curl sends no Origin).
  const HttpReply curl_like = SendWith(emulator_.port(), "POST", "/emulator/auth/provider",
                                       FormText({{"sessionId", session}, {"action", "new"}, {"email", "a@example.com"}}),
                                       kForm, {});
  EXPECT_EQ(curl_like.status, 303) << curl_like.raw;
  EXPECT_TRUE(emulator_.ListAccounts().empty()) << "the account comes with the redirect";
}

TEST_F(ProviderFlowTest, LiveSessionsAreCapped) {
  const json oldest = Begin();
  // Filling the table goes straight to the service's Handle, so the many requests need no
  // connections. The path and key have to be set by hand here, which the HTTP helper otherwise
  // takes care of.
  ServiceRequest request;
  request.path = IdentityEmulator::EndpointPath("createAuthUri");
  request.api_key = "k";
  request.body = json{{"providerId", kProvider}, {"continueUri", kContinue}}.dump();
  // With `oldest` this makes kMaxSessions + 1 sessions, one more than fit, so exactly the first
  // must give way.
  for (std::size_t i = 0; i < ProviderSessions::kMaxSessions; ++i) {
    ASSERT_EQ(emulator_.service().Handle(request).status, 200);
  }
  // 404 and not 410: a session pushed out by the cap is forgotten entirely, whereas one that was
  // answered or expired is still recognised.
  EXPECT_EQ(Page(oldest["sessionId"]).status, 404) << "the oldest session made room";
  const json newest = Begin();
  EXPECT_EQ(Page(newest["sessionId"]).status, 200);
  // A full table must not get in the way of new sign-ins, so the newest session is taken through
  // to the end.
  EXPECT_EQ(Assert(newest, NewAccountRedirect(newest, "a@example.com")).status, 200);
}

}  // namespace
}  // namespace velmora::emulator::testing
