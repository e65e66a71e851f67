// Mailed codes over HTTP: issuing them with their links, looking at and applying them
// (resetPassword, setAccountInfo), signing in with e-mailed links, and expiring them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/emulator_client.h"
#include "tests/tools/identity_emulator/emulator_test_client.h"
#include "tools/identity_emulator/identity_emulator.h"

namespace velmora::emulator::testing {
namespace {

using nlohmann::json;

// Error tests compare the whole message, so the text after the colon counts as much as the code
// before it.
constexpr char kNeedsCodeInApp[] = "INVALID_PAYLOAD : canHandleCodeInApp must be true for EMAIL_SIGNIN";
constexpr char kWeakPassword[] = "WEAK_PASSWORD : Password should be at least 6 characters";
// Sign-in link requests need a continue URL, and most tests here share this one. In a link's query
// it appears percent-encoded, as https%3A%2F%2Fapp.example%2Ffinish.
constexpr char kContinueUrl[] = "https://app.example/finish";

// Wall-clock time in milliseconds since the epoch, the scale of issued_at_ms, so a test can
// bracket an issue time between two readings. A steady clock would not do, as its zero point is
// unrelated to the epoch.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Each test gets its own fixture object and so its own emulator with no accounts and no codes.
// Checks on exact numbers, such as one account or three requests, rely on that. The helpers reach
// the service over HTTP for what an app would do, and through the emulator object for what only an
// admin can see.
class OobCodesTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes the framework skip the test body, so no test runs against an
  // emulator that failed to start.
  void SetUp() override { ASSERT_TRUE(emulator_.Start()) << emulator_.error(); }

  // Leaves the key at its default, which is why the links of codes issued this way carry
  // apiKey=test-key.
  HttpReply Call(const std::string& endpoint, const json& body) {
    return CallEndpoint(emulator_.port(), endpoint, body);
  }
  // Gives every account the password "secret1", which later verifyPassword calls count on. The
  // returned body supplies the idToken, refreshToken and localId the tests go on to use. A status
  // other than 200 is recorded as a failure but does not end the test.
  json SignUp(const std::string& email) {
    const HttpReply reply = Call("signupNewUser", {{"email", email}, {"password", "secret1"},
                                                   {"returnSecureToken", true}});
    EXPECT_EQ(reply.status, 200) << reply.raw;
    return reply.body;
  }
  // Requests a code; returns it as the admin listing shows it ("" when refused).
  std::string Issue(const json& request) {
    // The reply itself does not carry the code, so it is taken from the emulator's listing. The
    // listing is in order of issue, so the newest entry belongs to this request as long as nothing
    // else issues a code in between.
    const HttpReply reply = Call("getOobConfirmationCode", request);
    EXPECT_EQ(reply.status, 200) << reply.raw;
    const std::vector<OobCode> codes = emulator_.OobCodes();
    // Calling back() on an empty vector is undefined, hence the check for emptiness as well as for
    // the status.
    return reply.status == 200 && !codes.empty() ? codes.back().code : "";
  }
  std::string ResetCode(const std::string& email) {
    return Issue({{"requestType", "PASSWORD_RESET"}, {"email", email}});
  }
  // The account is named by its ID token, not by an address, so the code has to be requested while
  // that token is still accepted: before the account is deleted or disabled.
  std::string VerifyCode(const json& user) {
    return Issue({{"requestType", "VERIFY_EMAIL"}, {"idToken", user["idToken"]}});
  }
  // Requesting the code leaves the account's address alone. The new address takes effect once the
  // code is applied through setAccountInfo.
  std::string ChangeCode(const json& user, const std::string& new_email) {
    return Issue({{"requestType", "VERIFY_AND_CHANGE_EMAIL"}, {"idToken", user["idToken"]},
                  {"newEmail", new_email}});
  }
  // Needs no account for the address. The continue URL and canHandleCodeInApp are both required
  // for this request type; the error table shows each refused when left out.
  std::string LinkCode(const std::string& email) {
    return Issue({{"requestType", "EMAIL_SIGNIN"}, {"email", email}, {"continueUrl", kContinueUrl},
                  {"canHandleCodeInApp", true}});
  }
  // Signs in without an ID token, so the address decides the account. Linking the address to an
  // account already signed in takes an extra idToken member, and the tests for that call the
  // endpoint themselves.
  HttpReply LinkSignIn(const std::string& email, const std::string& code) {
    return Call("emailLinkSignin", {{"email", email}, {"oobCode", code}});
  }
  // Whether a kept code has been used; fails the test for a code no longer kept.
  bool Used(const std::string& code) {
    // Reads the listing instead of asking resetPassword, so checking a code neither touches its
    // state nor adds to the request counts. Applied codes stay in the listing with `used` set,
    // which is what makes this lookup possible.
    for (const OobCode& kept : emulator_.OobCodes()) {
      if (kept.code == code) return kept.used;
    }
    ADD_FAILURE() << "no such code kept: " << code;
    return false;
  }
  // The pointer leads into accounts_, which the next call overwrites, so use it before calling
  // again. It shows a snapshot: later changes to the account do not appear in it. The comparison
  // is exact and the service keeps addresses in lower case, so pass the lower-case form. Returns
  // null when no account has the address.
  const AccountInfo* FindAccount(const std::string& email) {
    accounts_ = emulator_.ListAccounts();
    for (const AccountInfo& account : accounts_) {
      if (account.email == email) return &account;
    }
    return nullptr;
  }

  IdentityEmulator emulator_;
  // Keeps the last listing alive for the pointer FindAccount returns; a local vector would be gone
  // by the time the caller looked.
  std::vector<AccountInfo> accounts_;
};

TEST_F(OobCodesTest, IssuedCodesAreListedWithTheirLinks) {
  const json user = SignUp("list@example.com");
  // Taken before the first code is requested and matched by a second reading after the last, so
  // every issue time must fall between the two.
  const std::int64_t before = NowMs();
  // This request goes through its own client because Call can set neither a locale header nor a
  // key in the query that is already encoded.
  httplib::Client client("127.0.0.1", emulator_.port());
  // A locale, a key and a continue URL that all need encoding in the link.
  const httplib::Result reset = client.Post(
      (IdentityEmulator::EndpointPath("getOobConfirmationCode") + "?key=k%2By").c_str(),
      httplib::Headers{{"X-Nimbus-Locale", "fr CA"}},
      json{{"requestType", "PASSWORD_RESET"}, {"email", "list@example.com"},
           {"continueUrl", "https://app.example/done?x=1&y=%C3%A9"}}
          .dump(),
      "application/json");
  ASSERT_TRUE(reset);
  ASSERT_EQ(reset->status, 200) << reset->body;
  ASSERT_EQ(Call("getOobConfirmationCode", {{"requestType", "VERIFY_EMAIL"}, {"idToken", user["idToken"]}}).status,
            200);
  ASSERT_EQ(Call("getOobConfirmationCode", {{"requestType", "VERIFY_AND_CHANGE_EMAIL"},
                                            {"idToken", user["idToken"]}, {"newEmail", "next@example.com"}})
                .status,
            200);
  // The address has capitals and no account. The reply and the listing must show it in lower case,
  // and the listing must show an empty localId.
  const HttpReply link = Call("getOobConfirmationCode", {{"requestType", "EMAIL_SIGNIN"},
                                                         {"email", "New.Person@example.com"},
                                                         {"continueUrl", kContinueUrl},
                                                         {"canHandleCodeInApp", true}});
  ASSERT_EQ(link.status, 200) << link.raw;
  // The whole body is compared, so a reply that also gave away the code or the link would fail
  // here.
  EXPECT_EQ(link.body, json({{"kind", "nimbus#GetOobConfirmationCodeResponse"},
                             {"email", "new.person@example.com"}}));
  const std::int64_t after = NowMs();

  // One row per request above, in the same order. The listing, the rows and `modes` are all read
  // with one index, so a request added or moved above needs the same change in both tables.
  struct Expected {
    const char* type;
    const char* query;  // the link's query after the code
    const char* email;
    const char* new_email;
    const char* uid;
    const char* continue_url;
  };
  // The rows hold pointers from uid.c_str(), so this string has to outlive them and stay
  // unchanged.
  const std::string uid = user["localId"];
  // Values are encoded once more as they enter the link. The key k%2By arrives as k+y and goes out
  // as k%2By; the space in the locale becomes %20; the %C3%A9 already in the continue URL becomes
  // %25C3%25A9, so decoding the query once gives back the URL as sent. A locale or continue URL
  // that was not given is left out altogether, not written as an empty parameter.
  const std::vector<Expected> expected = {
      {"PASSWORD_RESET", "&apiKey=k%2By&lang=fr%20CA&continueUrl=https%3A%2F%2Fapp.example%2Fdone%3Fx%3D1%26y%3D%25C3%25A9",
       "list@example.com", "", uid.c_str(), "https://app.example/done?x=1&y=%C3%A9"},
      {"VERIFY_EMAIL", "&apiKey=test-key", "list@example.com", "", uid.c_str(), ""},
      {"VERIFY_AND_CHANGE_EMAIL", "&apiKey=test-key", "list@example.com", "next@example.com", uid.c_str(), ""},
      {"EMAIL_SIGNIN", "&apiKey=test-key&continueUrl=https%3A%2F%2Fapp.example%2Ffinish",
       "new.person@example.com", "", "", kContinueUrl},
  };
  const char* const modes[] = {"resetPassword", "verifyEmail", "verifyAndChangeEmail", "signIn"};

  const HttpReply listing = Send(emulator_.port(), "GET", "/emulator/v1/oobCodes", "");
  ASSERT_EQ(listing.status, 200) << listing.raw;
  const json& listed = listing.body["oobCodes"];
  const std::vector<OobCode> codes = emulator_.OobCodes();
  // Both sizes are checked fatally before the loop, since it indexes the two listings by the
  // number of expected rows.
  ASSERT_EQ(codes.size(), expected.size());
  ASSERT_EQ(listed.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.type);
    const OobCode& code = codes[i];
    // The order of the parameters is part of the check: mode, oobCode, apiKey, lang, then
    // continueUrl.
    const std::string link_text =
        emulator_.Url("/emulator/action?mode=" + std::string(modes[i]) + "&oobCode=" + code.code + e.query);
    EXPECT_EQ(code.request_type, e.type);
    EXPECT_EQ(code.link, link_text);
    EXPECT_EQ(code.continue_url, e.continue_url);
    EXPECT_GE(code.issued_at_ms, before);
    EXPECT_LE(code.issued_at_ms, after);
    EXPECT_FALSE(code.used);
    EXPECT_FALSE(code.expired);
    // Comparing the whole object catches members that are missing, extra or different, while their
    // order does not matter. Only the first request sent a locale, so the other rows expect an
    // empty one.
    EXPECT_EQ(listed[i],
              json({{"oobCode", code.code}, {"requestType", e.type}, {"email", e.email},
                    {"newEmail", e.new_email}, {"localId", e.uid}, {"locale", i == 0 ? "fr CA" : ""},
                    {"continueUrl", e.continue_url}, {"oobLink", link_text},
                    {"issuedAt", code.issued_at_ms}, {"used", false}, {"expired", false}}));
  }

  // A key too long to carry along is left out of the link.
  ASSERT_EQ(CallEndpoint(emulator_.port(), "getOobConfirmationCode",
                         {{"requestType", "PASSWORD_RESET"}, {"email", "list@example.com"}}, std::string(300, 'k'))
                .status,
            200);
  // The request with the 300-character key still succeeds. With no locale or continue URL either,
  // the link ends right after the code.
  const OobCode last = emulator_.OobCodes().back();
  EXPECT_EQ(last.link, emulator_.Url("/emulator/action?mode=resetPassword&oobCode=" + last.code));
}

TEST_F(OobCodesTest, LookingAtACodeShowsItsTypeAndAddressesWithoutUsingIt) {
  const json user = SignUp("look@example.com");
  const std::string kind = "nimbus#ResetPasswordResponse";
  struct Case {
    const char* name;
    std::string code;
    json expected;
  };
  // The initializers run from top to bottom, so all four codes are outstanding before the first
  // look. Three of them concern the same account, which shows that issuing a code does not cancel
  // earlier ones of other types. Addresses given with capitals come back in lower case.
  const std::vector<Case> cases = {
      {"password reset", ResetCode("LOOK@example.com"),
       {{"kind", kind}, {"email", "look@example.com"}, {"requestType", "PASSWORD_RESET"}}},
      {"verification", VerifyCode(user),
       {{"kind", kind}, {"email", "look@example.com"}, {"requestType", "VERIFY_EMAIL"}}},
      {"change of address", ChangeCode(user, "Next@example.com"),
       {{"kind", kind}, {"email", "look@example.com"}, {"requestType", "VERIFY_AND_CHANGE_EMAIL"},
        {"newEmail", "next@example.com"}}},
      {"sign-in link to an address without account", LinkCode("Fresh@example.com"),
       {{"kind", kind}, {"email", "fresh@example.com"}, {"requestType", "EMAIL_SIGNIN"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second look is the real check: had the first one used the code up, it would be answered
    // with INVALID_OOB_CODE.
    for (int look = 0; look < 2; ++look) {
      const HttpReply reply = Call("resetPassword", {{"oobCode", c.code}});
      ASSERT_EQ(reply.status, 200) << reply.raw;
      EXPECT_EQ(reply.body, c.expected);
    }
    EXPECT_FALSE(Used(c.code));
  }
  // Four codes looked at twice make eight requests. Used() reads the emulator directly and adds
  // none.
  EXPECT_EQ(emulator_.RequestCount("resetPassword"), 2 * cases.size());
}

TEST_F(OobCodesTest, ResetPasswordSetsTheNewPasswordAndUsesTheCodeUp) {
  const json user = SignUp("reset@example.com");
  const std::string code = ResetCode("reset@example.com");
  // A weak password is refused and leaves the code as it was.
  EXPECT_EQ(ErrorMessage(Call("resetPassword", {{"oobCode", code}, {"newPassword", "12345"}})), kWeakPassword);

  // The same code again, after the five-character password was turned down: that this works proves
  // the refusal did not spend it.
  const HttpReply reset = Call("resetPassword", {{"oobCode", code}, {"newPassword", "brandnew"}});
  ASSERT_EQ(reset.status, 200) << reset.raw;
  // The body holds these three members and no tokens, so a reset does not sign the user in.
  EXPECT_EQ(reset.body, json({{"kind", "nimbus#ResetPasswordResponse"},
                              {"email", "reset@example.com"},
                              {"requestType", "PASSWORD_RESET"}}));
  EXPECT_TRUE(Used(code));
  // The old password has to stop working as well as the new one start; checking only the new one
  // would miss a reset that left both valid.
  EXPECT_EQ(ErrorMessage(Call("verifyPassword", {{"email", "reset@example.com"}, {"password", "secret1"}})),
            "INVALID_PASSWORD");
  EXPECT_EQ(Call("verifyPassword", {{"email", "reset@example.com"}, {"password", "brandnew"}}).status, 200);
  // Like a password change through setAccountInfo, a reset revokes no tokens.
  EXPECT_EQ(Call("token", {{"grantType", "refresh_token"}, {"refreshToken", user["refreshToken"]}}).status, 200);

  // Once used, the code neither applies again nor shows.
  EXPECT_EQ(ErrorMessage(Call("resetPassword", {{"oobCode", code}, {"newPassword", "another1"}})),
            "INVALID_OOB_CODE");
  EXPECT_EQ(ErrorMessage(Call("resetPassword", {{"oobCode", code}})), "INVALID_OOB_CODE");
  // Repeats the earlier sign-in to show that the refused attempt with "another1" did not change
  // the password on its way to the error.
  EXPECT_EQ(Call("verifyPassword", {{"email", "reset@example.com"}, {"password", "brandnew"}}).status, 200);
}

TEST_F(OobCodesTest, SetAccountInfoWithACodeVerifiesOrChangesTheAddress) {
  const json user = SignUp("ver@example.com");
  const std::string verify = VerifyCode(user);
  // No ID token is sent: the code alone tells the service which account to change and what to do
  // to it.
  HttpReply reply = Call("setAccountInfo", {{"oobCode", verify}});
  ASSERT_EQ(reply.status, 200) << reply.raw;
  EXPECT_EQ(reply.body["localId"], user["localId"]);
  EXPECT_EQ(reply.body["email"], "ver@example.com");
  EXPECT_TRUE(reply.body["emailVerified"].get<bool>());
  EXPECT_FALSE(reply.body["passwordHash"].get<std::string>().empty());
  ASSERT_EQ(reply.body["providerUserInfo"].size(), 1u);
  // Applying a code is not a sign-in. Whoever opens the mail gets the account's details but no
  // tokens for it.
  EXPECT_FALSE(reply.body.contains("idToken"));
  EXPECT_FALSE(reply.body.contains("refreshToken"));
  EXPECT_TRUE(Used(verify));
  // The fatal check guards the dereference below it, because FindAccount returns null for an
  // unknown address.
  ASSERT_NE(FindAccount("ver@example.com"), nullptr);
  EXPECT_TRUE(FindAccount("ver@example.com")->email_verified);

  // The ID token from sign-up still serves here, so verifying the address did not make it
  // unusable.
  const std::string change = ChangeCode(user, "Moved@example.com");
  reply = Call("setAccountInfo", {{"oobCode", change}});
  ASSERT_EQ(reply.status, 200) << reply.raw;
  EXPECT_EQ(reply.body["localId"], user["localId"]);
  EXPECT_EQ(reply.body["email"], "moved@example.com");
  EXPECT_TRUE(reply.body["emailVerified"].get<bool>());
  // The password provider entry names the account by its address, so it has to move along with the
  // account's own email member.
  EXPECT_EQ(reply.body["providerUserInfo"][0]["federatedId"], "moved@example.com");
  EXPECT_FALSE(reply.body.contains("idToken"));
  // The password moves with the account. The old address now answers EMAIL_NOT_FOUND, not
  // INVALID_PASSWORD, as no account has it any more.
  EXPECT_EQ(Call("verifyPassword", {{"email", "moved@example.com"}, {"password", "secret1"}}).status, 200);
  EXPECT_EQ(ErrorMessage(Call("verifyPassword", {{"email", "ver@example.com"}, {"password", "secret1"}})),
            "EMAIL_NOT_FOUND");

  for (const std::string& code : {verify, change}) {
    EXPECT_EQ(ErrorMessage(Call("setAccountInfo", {{"oobCode", code}})), "INVALID_OOB_CODE");
  }
}

// As the service answers: a reset proves the address, and leaving an address
// mails a code to it that puts it back.
TEST_F(OobCodesTest, ResetVerifiesAndAChangedAddressCanBeRecovered) {
  SignUp("proved@example.com");
  ASSERT_EQ(Call("resetPassword", {{"oobCode", ResetCode("proved@example.com")}, {"newPassword", "brandnew"}}).status,
            200);
  ASSERT_NE(FindAccount("proved@example.com"), nullptr);
  EXPECT_TRUE(FindAccount("proved@example.com")->email_verified);

  // Either way of changing the address: with the ID token, or by a mailed code.
  const json user = SignUp("first@example.com");
  // Two changes in a row, first to second and then second to third. The code for the second change
  // is requested with the token from sign-up, after the address has already moved once.
  ASSERT_EQ(Call("setAccountInfo", {{"idToken", user["idToken"]}, {"email", "second@example.com"}}).status, 200);
  ASSERT_EQ(Call("setAccountInfo", {{"oobCode", ChangeCode(user, "third@example.com")}}).status, 200);
  std::vector<OobCode> recover;
  // The listing also holds the reset code and the change code of this test, so the recovery codes
  // are picked out by type. They keep their order of issue.
  for (const OobCode& code : emulator_.OobCodes()) {
    if (code.request_type == "RECOVER_EMAIL") recover.push_back(code);
  }
  ASSERT_EQ(recover.size(), 2u);
  // In a recovery code `email` is the address that was left, the one to be put back, and
  // `new_email` is the address the account moved to. The second code therefore reads second and
  // third, not first and third.
  EXPECT_EQ(recover[0].email, "first@example.com");
  EXPECT_EQ(recover[0].new_email, "second@example.com");
  EXPECT_EQ(recover[1].email, "second@example.com");
  EXPECT_EQ(recover[1].new_email, "third@example.com");
  EXPECT_NE(recover[1].link.find("mode=recoverEmail"), std::string::npos) << recover[1].link;
  const HttpReply look = Call("resetPassword", {{"oobCode", recover[1].code}});
  EXPECT_EQ(look.body, json({{"kind", "nimbus#ResetPasswordResponse"},
                             {"email", "second@example.com"},
                             {"newEmail", "third@example.com"},
                             {"requestType", "RECOVER_EMAIL"}}));
  // The older one no longer matches the address the account has.
  EXPECT_EQ(ErrorMessage(Call("setAccountInfo", {{"oobCode", recover[0].code}})), "INVALID_OOB_CODE");
  const HttpReply back = Call("setAccountInfo", {{"oobCode", recover[1].code}});
  ASSERT_EQ(back.status, 200) << back.raw;
  EXPECT_EQ(back.body["email"], "second@example.com");
  EXPECT_TRUE(back.body["emailVerified"].get<bool>());
}

TEST_F(OobCodesTest, RefreshedIdTokensKeepTheirSignInProvider) {
  const json password = SignUp("keeps@example.com");
  // A sign-up with an empty body creates an anonymous account.
  const HttpReply anonymous = Call("signupNewUser", json::object());
  const HttpReply link = LinkSignIn("linked@example.com", LinkCode("linked@example.com"));
  struct Case {
    const char* name;
    json tokens;
    const char* provider;
  };
  // An e-mail link has no provider name of its own: its tokens say "password", just like those of
  // an account with one.
  const std::vector<Case> cases = {
      {"password", password, "password"},
      {"anonymous", anonymous.body, "anonymous"},
      {"e-mail link", link.body, "password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply refreshed =
        Call("token", {{"grantType", "refresh_token"}, {"refreshToken", c.tokens["refreshToken"]}});
    ASSERT_EQ(refreshed.status, 200) << refreshed.raw;
    // The token endpoint spells its member id_token, while the sign-up and sign-in replies spell
    // it idToken. If the claims were null or lacked the member, indexing the temporary would give
    // null and the check would fail without a crash.
    EXPECT_EQ(JwtClaims(refreshed.body["id_token"])["nimbus"]["sign_in_provider"], c.provider);
  }
}

TEST_F(OobCodesTest, EmailLinkSignInCreatesTheAccountThenSignsItIn) {
  // The code is requested for an address with capitals and redeemed with the lower-case form, so
  // the two must be compared without regard to case.
  const std::string first = LinkCode("Link@Example.com");
  const HttpReply created = LinkSignIn("link@example.com", first);
  ASSERT_EQ(created.status, 200) << created.raw;
  // JSON objects iterate in the order of their names, so the expected list is alphabetical. A
  // member added to the reply has to be added here in its sorted place.
  std::vector<std::string> members;
  for (const auto& [name, value] : created.body.items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"email", "expiresIn", "idToken", "isNewUser", "kind", "localId",
                                               "refreshToken"}));
  EXPECT_EQ(created.body["kind"], "nimbus#EmailLinkSigninResponse");
  EXPECT_EQ(created.body["email"], "link@example.com");
  // The lifetime is a string, not a number; the comparison would fail for a bare 3600.
  EXPECT_EQ(created.body["expiresIn"], "3600");
  EXPECT_TRUE(created.body["isNewUser"].get<bool>());
  const json claims = JwtClaims(created.body["idToken"]);
  EXPECT_EQ(claims["sub"], created.body["localId"]);
  EXPECT_TRUE(claims["email_verified"].get<bool>());
  EXPECT_EQ(claims["nimbus"]["sign_in_provider"], "password");
  EXPECT_TRUE(Used(first));

  // A verified e-mail account without a password, shown with its "password" entry.
  const AccountInfo* account = FindAccount("link@example.com");
  ASSERT_NE(account, nullptr);
  EXPECT_TRUE(account->email_verified);
  EXPECT_FALSE(account->has_password);
  EXPECT_FALSE(account->anonymous);
  ASSERT_EQ(account->providers.size(), 1u);
  EXPECT_EQ(account->providers[0].provider_id, "password");
  EXPECT_EQ(account->providers[0].federated_id, "link@example.com");
  const HttpReply methods = Call("createAuthUri", {{"identifier", "link@example.com"}});
  // The two lists answer different questions. signinMethods tells a link from a password, so it
  // holds only emailLink here; allProviders does not, and shows password for an account that has
  // none.
  EXPECT_EQ(methods.body["signinMethods"], json::array({"emailLink"}));
  EXPECT_EQ(methods.body["allProviders"], json::array({"password"}));
  // The account exists but has no password, so the error is about the password and not about an
  // unknown address.
  EXPECT_EQ(ErrorMessage(Call("verifyPassword", {{"email", "link@example.com"}, {"password", "secret1"}})),
            "INVALID_PASSWORD");
  EXPECT_EQ(Call("token", {{"grantType", "refresh_token"}, {"refreshToken", created.body["refreshToken"]}}).status,
            200);

  // A second link signs the same account in, whatever the case of the address.
  const HttpReply again = LinkSignIn("LINK@example.com", LinkCode("link@example.com"));
  ASSERT_EQ(again.status, 200) << again.raw;
  EXPECT_FALSE(again.body["isNewUser"].get<bool>());
  EXPECT_EQ(again.body["localId"], created.body["localId"]);
  EXPECT_EQ(emulator_.ListAccounts().size(), 1u);

  // The first code stays used up even though the same address has signed in with a newer one
  // since.
  EXPECT_EQ(ErrorMessage(LinkSignIn("link@example.com", first)), "INVALID_OOB_CODE");
  const HttpReply counts = Send(emulator_.port(), "GET", "/emulator/v1/requests", "");
  // Counts the creation, the second sign-in and the refused reuse just above, so refused requests
  // are counted too.
  EXPECT_EQ(counts.body["requestCounts"]["emailLinkSignin"], 3);
}

TEST_F(OobCodesTest, EmailLinkSignsInAPasswordAccountAndLinksToASignedInOne) {
  const json password = SignUp("pw@example.com");
  // The link finds the account that already has this address and signs it in. Opening it proves
  // the address, so the account becomes verified, and its password stays.
  const HttpReply signed_in = LinkSignIn("pw@example.com", LinkCode("pw@example.com"));
  ASSERT_EQ(signed_in.status, 200) << signed_in.raw;
  EXPECT_FALSE(signed_in.body["isNewUser"].get<bool>());
  EXPECT_EQ(signed_in.body["localId"], password["localId"]);
  ASSERT_NE(FindAccount("pw@example.com"), nullptr);
  EXPECT_TRUE(FindAccount("pw@example.com")->email_verified);
  EXPECT_TRUE(FindAccount("pw@example.com")->has_password);
  // Array comparison depends on order: password comes first, then emailLink.
  EXPECT_EQ(Call("createAuthUri", {{"identifier", "pw@example.com"}}).body["signinMethods"],
            json::array({"password", "emailLink"}));

  // With an ID token the address goes to that account.
  const json anonymous = Call("signupNewUser", {{"returnSecureToken", true}}).body;
  // The ID token changes what the link does. Without it this address, which has no account, would
  // get a new one; with it the anonymous account takes the address and keeps its localId, so
  // isNewUser is false.
  const HttpReply linked = Call("emailLinkSignin", {{"email", "anon@example.com"},
                                                    {"oobCode", LinkCode("anon@example.com")},
                                                    {"idToken", anonymous["idToken"]}});
  ASSERT_EQ(linked.status, 200) << linked.raw;
  EXPECT_EQ(linked.body["localId"], anonymous["localId"]);
  EXPECT_EQ(linked.body["email"], "anon@example.com");
  EXPECT_FALSE(linked.body["isNewUser"].get<bool>());
  const AccountInfo* account = FindAccount("anon@example.com");
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->uid, anonymous["localId"]);
  EXPECT_FALSE(account->anonymous);
  EXPECT_TRUE(account->email_verified);
  // The password account and the former anonymous one. A third would mean that linking had created
  // an account instead of upgrading one.
  EXPECT_EQ(emulator_.ListAccounts().size(), 2u);
}

TEST_F(OobCodesTest, EmailLinkSignInCanBeSwitchedOffOnItsOwn) {
  // Issued while the method is still on, so the refusal below is due to the switch and not to the
  // code.
  const std::string code = LinkCode("off@example.com");
  emulator_.SetSignInMethodEnabled(kMethodEmailLink, false);
  EXPECT_EQ(ErrorMessage(LinkSignIn("off@example.com", code)), "OPERATION_NOT_ALLOWED");
  // Sent with Call, since LinkCode would record the expected refusal as a failure.
  EXPECT_EQ(ErrorMessage(Call("getOobConfirmationCode", {{"requestType", "EMAIL_SIGNIN"},
                                                         {"email", "off@example.com"},
                                                         {"continueUrl", kContinueUrl},
                                                         {"canHandleCodeInApp", true}})),
            "OPERATION_NOT_ALLOWED");
  // Passwords are a method of their own.
  SignUp("still@example.com");

  emulator_.SetSignInMethodEnabled(kMethodEmailLink, true);
  // The link from before the switch works again, so neither the refusal nor switching the method
  // off had used up or discarded the code.
  EXPECT_EQ(LinkSignIn("off@example.com", code).status, 200);
}

TEST_F(OobCodesTest, AdminCallExpiresACode) {
  SignUp("exp@example.com");
  const std::string direct = ResetCode("exp@example.com");
  const std::string over_http = LinkCode("exp@example.com");
  // One code is expired through the object and the other through the admin endpoint; both routes
  // have to lead to the same answers.
  ASSERT_TRUE(emulator_.ExpireOobCode(direct));
  const HttpReply expired = Send(emulator_.port(), "POST", "/emulator/v1/oobCodes/" + over_http + ":expire", "");
  ASSERT_EQ(expired.status, 200) << expired.raw;
  EXPECT_EQ(expired.body, json::object());

  EXPECT_EQ(ErrorMessage(Call("resetPassword", {{"oobCode", direct}})), "EXPIRED_OOB_CODE");
  EXPECT_EQ(ErrorMessage(Call("resetPassword", {{"oobCode", direct}, {"newPassword", "brandnew"}})),
            "EXPIRED_OOB_CODE");
  EXPECT_EQ(ErrorMessage(LinkSignIn("exp@example.com", over_http)), "EXPIRED_OOB_CODE");
  // Expired and used are separate states with separate errors, EXPIRED_OOB_CODE and
  // INVALID_OOB_CODE. The refused attempts above must not have turned the one into the other.
  for (const OobCode& code : emulator_.OobCodes()) {
    EXPECT_TRUE(code.expired);
    EXPECT_FALSE(code.used);
  }

  struct Case {
    const char* name;
    const char* method;
    std::string call;
    int status;
    const char* message;
  };
  // The last three rows name a code that exists, so their 404 comes from the path or the method.
  // The unknown code also gets 404, but with INVALID_OOB_CODE as its message.
  const std::vector<Case> cases = {
      {"unknown code", "POST", "oobCodes/nope:expire", 404, "INVALID_OOB_CODE"},
      {"no action", "POST", "oobCodes/" + direct, 404, "NOT_FOUND : no such admin call"},
      {"other action", "POST", "oobCodes/" + direct + ":renew", 404, "NOT_FOUND : no such admin call"},
      {"GET", "GET", "oobCodes/" + direct + ":expire", 404, "NOT_FOUND : no such admin call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = Send(emulator_.port(), c.method, "/emulator/v1/" + c.call, "");
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    EXPECT_EQ(ErrorMessage(reply), c.message);
  }
  EXPECT_FALSE(emulator_.ExpireOobCode("nope"));
}

// One refused call: `body` is posted to `endpoint` and must be answered with `message`. There is
// no status member because the loop expects 400 for every row.
struct ErrorCase {
  const char* name;
  const char* endpoint;
  json body;
  const char* message;
};

TEST_F(OobCodesTest, ErrorTable) {
  // The setup runs in a strict order: each code is issued while its account still allows it, and
  // only then is the account or the code spoiled. The plain reset, verify and link codes are left
  // alone, so that rows can fail for a reason other than the code and the end of the test can
  // still redeem them.
  const json ana = SignUp("ana@example.com");
  const std::string reset = ResetCode("ana@example.com");
  const std::string verify = VerifyCode(ana);
  const std::string link = LinkCode("link@example.com");
  const std::string expired_reset = ResetCode("ana@example.com");
  const std::string expired_verify = VerifyCode(ana);
  const std::string expired_link = LinkCode("link@example.com");
  for (const std::string& code : {expired_reset, expired_verify, expired_link}) {
    ASSERT_TRUE(emulator_.ExpireOobCode(code));
  }
  const std::string used_reset = ResetCode("ana@example.com");
  // Sets the password ana already has, so spending this code leaves her password as it was. It
  // also must not cancel her other outstanding codes.
  ASSERT_EQ(Call("resetPassword", {{"oobCode", used_reset}, {"newPassword", "secret1"}}).status, 200);
  const std::string used_link = LinkCode("used@example.com");
  ASSERT_EQ(LinkSignIn("used@example.com", used_link).status, 200);
  // Accounts that went away, were disabled or changed after their codes were mailed.
  const json gone = SignUp("gone@example.com");
  const std::string gone_reset = ResetCode("gone@example.com");
  const std::string gone_verify = VerifyCode(gone);
  ASSERT_EQ(Call("deleteAccount", {{"idToken", gone["idToken"]}}).status, 200);
  const json off = SignUp("off@example.com");
  const std::string off_reset = ResetCode("off@example.com");
  const std::string off_verify = VerifyCode(off);
  const std::string off_link = LinkCode("off@example.com");
  ASSERT_TRUE(emulator_.DisableAccount(off["localId"]));
  const json mover = SignUp("mover@example.com");
  const std::string stale_verify = VerifyCode(mover);
  const std::string taken_change = ChangeCode(mover, "wanted@example.com");
  ASSERT_EQ(Call("setAccountInfo", {{"idToken", mover["idToken"]}, {"email", "moved@example.com"}}).status, 200);
  SignUp("wanted@example.com");
  // A good code for ana's address. Its row fails because it is sent with mover's ID token, which
  // asks for an address that ana's account holds.
  const std::string taken_link = LinkCode("ana@example.com");

  // A complete, acceptable request. Rows derive from it by changing one member, so the expected
  // error can only come from that member.
  const json sign_in_link = {{"requestType", "EMAIL_SIGNIN"}, {"email", "n@example.com"},
                             {"continueUrl", kContinueUrl}, {"canHandleCodeInApp", true}};
  // Takes the body by value, so the shared request stays intact from row to row. A null value
  // removes the member: with(sign_in_link, "email", nullptr) leaves no email at all. It therefore
  // cannot be used to send an explicit JSON null.
  const auto with = [](json body, const char* name, const json& value) {
    if (value.is_null()) {
      body.erase(name);
    } else {
      body[name] = value;
    }
    return body;
  };
  // The same cause can have different messages by endpoint: a deleted account is EMAIL_NOT_FOUND
  // for resetPassword but USER_NOT_FOUND for setAccountInfo. The overlong continue URL is 18
  // characters of prefix plus 2048, 2066 in all, and is rejected as an invalid value, not as
  // INVALID_CONTINUE_URI. Rows share codes, which works only as long as each request is refused
  // without spending its code.
  const std::vector<ErrorCase> cases = {
      {"sign-in link without e-mail", "getOobConfirmationCode", with(sign_in_link, "email", nullptr), "MISSING_EMAIL"},
      {"sign-in link to a malformed address", "getOobConfirmationCode", with(sign_in_link, "email", "no-at"),
       "INVALID_EMAIL"},
      {"sign-in link without continue URL", "getOobConfirmationCode", with(sign_in_link, "continueUrl", nullptr),
       "MISSING_CONTINUE_URI"},
      {"sign-in link the app does not open", "getOobConfirmationCode", with(sign_in_link, "canHandleCodeInApp", false),
       kNeedsCodeInApp},
      {"sign-in link without canHandleCodeInApp", "getOobConfirmationCode",
       with(sign_in_link, "canHandleCodeInApp", nullptr), kNeedsCodeInApp},
      {"relative continue URL", "getOobConfirmationCode", with(sign_in_link, "continueUrl", "/finish"),
       "INVALID_CONTINUE_URI"},
      {"continue URL without host", "getOobConfirmationCode",
       {{"requestType", "PASSWORD_RESET"}, {"email", "ana@example.com"}, {"continueUrl", "https:///finish"}},
       "INVALID_CONTINUE_URI"},
      {"continue URL with a space", "getOobConfirmationCode", with(sign_in_link, "continueUrl", "https://a.example/x y"),
       "INVALID_CONTINUE_URI"},
      {"continue URL past its bound", "getOobConfirmationCode",
       with(sign_in_link, "continueUrl", "https://a.example/" + std::string(2048, 'x')),
       "INVALID_PAYLOAD : Invalid value at 'continueUrl' (TYPE_STRING)."},
      {"unknown request type", "getOobConfirmationCode", with(sign_in_link, "requestType", "EMAIL_SIGNUP"),
       "INVALID_REQ_TYPE"},

      {"look without code", "resetPassword", json::object(), "MISSING_OOB_CODE"},
      {"look with an empty code", "resetPassword", {{"oobCode", ""}}, "MISSING_OOB_CODE"},
      {"look with an unknown code", "resetPassword", {{"oobCode", "nope"}}, "INVALID_OOB_CODE"},
      {"look with an expired code", "resetPassword", {{"oobCode", expired_reset}}, "EXPIRED_OOB_CODE"},
      {"look with a used code", "resetPassword", {{"oobCode", used_reset}}, "INVALID_OOB_CODE"},
      {"look at a code of a deleted account", "resetPassword", {{"oobCode", gone_reset}}, "EMAIL_NOT_FOUND"},
      {"reset without code", "resetPassword", {{"newPassword", "brandnew"}}, "MISSING_OOB_CODE"},
      {"reset with an expired code", "resetPassword", {{"oobCode", expired_reset}, {"newPassword", "brandnew"}},
       "EXPIRED_OOB_CODE"},
      {"reset with a used code", "resetPassword", {{"oobCode", used_reset}, {"newPassword", "brandnew"}},
       "INVALID_OOB_CODE"},
      {"reset with a verification code", "resetPassword", {{"oobCode", verify}, {"newPassword", "brandnew"}},
       "INVALID_OOB_CODE"},
      {"reset with a sign-in link", "resetPassword", {{"oobCode", link}, {"newPassword", "brandnew"}},
       "INVALID_OOB_CODE"},
      {"weak new password", "resetPassword", {{"oobCode", reset}, {"newPassword", "12345"}}, kWeakPassword},
      {"empty new password", "resetPassword", {{"oobCode", reset}, {"newPassword", ""}}, kWeakPassword},
      {"reset for a deleted account", "resetPassword", {{"oobCode", gone_reset}, {"newPassword", "brandnew"}},
       "EMAIL_NOT_FOUND"},
      {"reset for a disabled account", "resetPassword", {{"oobCode", off_reset}, {"newPassword", "brandnew"}},
       "USER_DISABLED"},

      {"apply a password reset code", "setAccountInfo", {{"oobCode", reset}}, "INVALID_OOB_CODE"},
      {"apply a sign-in link", "setAccountInfo", {{"oobCode", link}}, "INVALID_OOB_CODE"},
      {"apply an unknown code", "setAccountInfo", {{"oobCode", "nope"}}, "INVALID_OOB_CODE"},
      {"apply an expired code", "setAccountInfo", {{"oobCode", expired_verify}}, "EXPIRED_OOB_CODE"},
      {"apply a used code", "setAccountInfo", {{"oobCode", used_reset}}, "INVALID_OOB_CODE"},
      {"verify a deleted account", "setAccountInfo", {{"oobCode", gone_verify}}, "USER_NOT_FOUND"},
      {"verify a disabled account", "setAccountInfo", {{"oobCode", off_verify}}, "USER_DISABLED"},
      {"verify an address the account left", "setAccountInfo", {{"oobCode", stale_verify}}, "INVALID_OOB_CODE"},
      {"change to an address taken since", "setAccountInfo", {{"oobCode", taken_change}}, "EMAIL_EXISTS"},

      {"link without e-mail", "emailLinkSignin", {{"oobCode", link}}, "MISSING_EMAIL"},
      {"link with a malformed address", "emailLinkSignin", {{"email", "x"}, {"oobCode", link}}, "INVALID_EMAIL"},
      {"link for another address", "emailLinkSignin", {{"email", "other@example.com"}, {"oobCode", link}},
       "INVALID_EMAIL"},
      {"link without code", "emailLinkSignin", {{"email", "link@example.com"}}, "MISSING_OOB_CODE"},
      {"link with a password reset code", "emailLinkSignin", {{"email", "ana@example.com"}, {"oobCode", reset}},
       "INVALID_OOB_CODE"},
      {"expired link", "emailLinkSignin", {{"email", "link@example.com"}, {"oobCode", expired_link}},
       "EXPIRED_OOB_CODE"},
      {"used link", "emailLinkSignin", {{"email", "used@example.com"}, {"oobCode", used_link}}, "INVALID_OOB_CODE"},
      {"link to a disabled account", "emailLinkSignin", {{"email", "off@example.com"}, {"oobCode", off_link}},
       "USER_DISABLED"},
      {"linking another account's address", "emailLinkSignin",
       {{"email", "ana@example.com"}, {"oobCode", taken_link}, {"idToken", mover["idToken"]}}, "EMAIL_EXISTS"},
      {"linking with a malformed ID token", "emailLinkSignin",
       {{"email", "link@example.com"}, {"oobCode", link}, {"idToken", "nope"}}, "INVALID_ID_TOKEN"},
  };
  for (const ErrorCase& c : cases) {
    // Names the row in any failure below, as all rows report from the same lines.
    SCOPED_TRACE(c.name);
    const HttpReply reply = Call(c.endpoint, c.body);
    EXPECT_EQ(reply.status, 400) << reply.raw;
    EXPECT_EQ(ErrorMessage(reply), c.message);
  }

  // Refused requests use up nothing and change nothing.
  for (const std::string& code : {reset, verify, link, gone_reset, off_reset, off_verify, off_link, stale_verify,
                                  taken_change, taken_link}) {
    EXPECT_FALSE(Used(code)) << code;
  }
  // The move made during setup still stands, and the stale verification code has not marked the
  // new address as verified.
  EXPECT_EQ(FindAccount("mover@example.com"), nullptr);
  ASSERT_NE(FindAccount("moved@example.com"), nullptr);
  EXPECT_FALSE(FindAccount("moved@example.com")->email_verified);
  // The strongest proof that the refusals spent nothing: the three codes that most rows shared are
  // redeemed at last. The first two both belong to ana, so the reset must leave her verification
  // code valid.
  EXPECT_EQ(Call("resetPassword", {{"oobCode", reset}, {"newPassword", "brandnew"}}).status, 200);
  EXPECT_EQ(Call("setAccountInfo", {{"oobCode", verify}}).status, 200);
  EXPECT_EQ(LinkSignIn("link@example.com", link).status, 200);
}

// The admin client the other suites use reads the new members and expires codes.
TEST(EmulatorClientOobTest, ReadsLinksAndExpiresCodes) {
  // Runs apart from the fixture because it starts its emulator through this client and reads
  // everything back through it.
  velmora::testing::EmulatorClient client;
  ASSERT_TRUE(client.Start()) << client.error();
  const HttpReply issued = CallEndpoint(client.port(), "getOobConfirmationCode",
                                        {{"requestType", "EMAIL_SIGNIN"}, {"email", "c@example.com"},
                                         {"continueUrl", kContinueUrl}, {"canHandleCodeInApp", true}});
  ASSERT_EQ(issued.status, 200) << issued.raw;
  std::vector<OobCode> codes = client.OobCodes();
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0].request_type, "EMAIL_SIGNIN");
  EXPECT_EQ(codes[0].continue_url, kContinueUrl);
  EXPECT_EQ(codes[0].link, "http://" + client.address() + "/emulator/action?mode=signIn&oobCode=" + codes[0].code +
                               "&apiKey=test-key&continueUrl=https%3A%2F%2Fapp.example%2Ffinish");
  // Shows only that the time was read from the listing; its range is checked in the listing test
  // above.
  EXPECT_GT(codes[0].issued_at_ms, 0);
  EXPECT_FALSE(codes[0].used);
  EXPECT_FALSE(codes[0].expired);

  EXPECT_TRUE(client.ExpireOobCode(codes[0].code));
  EXPECT_FALSE(client.ExpireOobCode("nope"));
  // `codes` is a copy from before the expiry, so the listing is fetched again to see the flag. The
  // code is still listed: expiring does not remove it, nor does the failed call for an unknown
  // one.
  codes = client.OobCodes();
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_TRUE(codes[0].expired);
}

}  // namespace
}  // namespace velmora::emulator::testing
