// Identity-service responses: fields read from the JSON, error codes, expiration.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nimbus/auth/rpc/create_auth_uri.h"
#include "nimbus/auth/rpc/email_link_signin.h"
#include "nimbus/auth/rpc/get_account_info.h"
#include "nimbus/auth/rpc/reset_password.h"
#include "nimbus/auth/rpc/schemas.h"
#include "nimbus/auth/rpc/secure_token.h"
#include "nimbus/auth/rpc/set_account_info.h"
#include "nimbus/auth/rpc/sign_up.h"
#include "nimbus/auth/rpc/verify_assertion.h"
#include "nimbus/auth/rpc/verify_password.h"
#include "tests/nimbus/auth/auth_rpc_test_support.h"
#include "tests/support/raw_http_server.h"

namespace nimbus::auth {
namespace {

using testing::AuthRpcTest;
using testing::LogCapture;
using testing::SetTestEmulator;

// Completes a response as the transport would: status, Date header, body.
void Complete(AuthResponse& response, int status, const std::string& body,
              const char* date = "Date: Tue, 14 Nov 2023 22:13:20 GMT\r\n") {
  // Follows the order of a real transfer, with MarkCompleted last; the tests read fields only
  // after that.
  response.set_status(status);
  // The length counts the closing "\r\n" but not the terminating null.
  response.ProcessHeader(date, std::char_traits<char>::length(date));
  // With an empty body ProcessBody is not called at all, as in a transfer that delivers no data.
  if (!body.empty()) {
    // Broken JSON passes this check as well, since the tests for it see the fault only after
    // completion. ASSERT returns from this helper alone, so the calling test would go on with an
    // uncompleted response.
    ASSERT_TRUE(response.ProcessBody(body.data(), body.size()));
  }
  response.MarkCompleted();
}
// Has to change together with the default header, because the expected fetch and expiration times
// are built on it.
constexpr std::int64_t kDateSeconds = 1700000000;  // the Date header above

// Pins how the lifetime text is read: a decimal number of seconds added to the start time, or no
// value when the text is not a number or does not fit 32 signed bits.
TEST(AuthResponseTest, ExpirationTime) {
  const std::int64_t t = 1000;
  struct Case {
    const char* expires_in;
    std::optional<std::int64_t> expected;
  };
  // Empty text counts as zero seconds, but a lone space or minus sign is refused. Leading space
  // and plus sign are accepted. With t = 1000, "2147483647" gives 2147484647, so the sum itself
  // needs 64 bits, while "2147483648" is already out of range.
  const Case cases[] = {
      {"3600", t + 3600},      {"", t},                {"0", t},
      {"-5", t - 5},           {" 42", t + 42},        {"+7", t + 7},
      {"2147483647", t + 2147483647LL},                {"-2147483648", t - 2147483648LL},
      {"2147483648", std::nullopt},                    {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},       {"abc", std::nullopt},
      {"-", std::nullopt},     {" ", std::nullopt},
  };
  for (const Case& c : cases) {
    // The quotes in the message make the empty and the blank input visible.
    EXPECT_EQ(ExpirationTime(t, c.expires_in), c.expected) << '"' << c.expires_in << '"';
  }
}

TEST(AuthResponseTest, TokenFieldsAndExpirationFromFetchTime) {
  LogCapture log;
  VerifyPasswordResponse password;
  Complete(password, 200,
           R"({"kind":"k","localId":"uid1","idToken":"id1","refreshToken":"r1",)"
           R"("expiresIn":"3600","unknown":[1,{"a":2}]})");
  // The unknown list in the body must not make parsing fail.
  EXPECT_TRUE(password.IsSuccessful());
  EXPECT_EQ(password.error_code(), kAuthErrorNone);
  EXPECT_EQ(password.local_id(), "uid1");
  EXPECT_EQ(password.id_token(), "id1");
  EXPECT_EQ(password.refresh_token(), "r1");
  EXPECT_EQ(password.fetch_time(), kDateSeconds);
  // Counted from the Date header, not from the local clock: 1700000000 + 3600 = 1700003600.
  EXPECT_EQ(password.expiration_time(), kDateSeconds + 3600);

  SecureTokenResponse token;
  Complete(token, 200,
           R"({"access_token":"a","id_token":"id2","refresh_token":"r2","expires_in":"60",)"
           R"("idToken":"ignored"})");
  // The token service answers with snake_case names. The camel-case idToken in the same body must
  // not replace id_token.
  EXPECT_EQ(token.id_token(), "id2");
  EXPECT_EQ(token.refresh_token(), "r2");
  EXPECT_EQ(token.expiration_time(), kDateSeconds + 60);

  SecureTokenResponse bad;
  Complete(bad, 200, R"({"id_token":"x","expires_in":"soon"})");
  // A lifetime that is not a number gives no expiration, rather than one equal to the fetch time.
  EXPECT_EQ(bad.expiration_time(), std::nullopt);
}

TEST(AuthResponseTest, AccountInfoReadsTheFirstUser) {
  LogCapture log;
  GetAccountInfoResponse info;
  Complete(info, 200, R"({"users":[
    {"localId":"u1","email":"a@b.example","displayName":"Ann","photoUrl":"p",
     "emailVerified":true,"passwordHash":"h","phoneNumber":"+1","lastLoginAt":"1700000000123",
     "createdAt":1600000000000,"providerUserInfo":[
       {"providerId":"password","federatedId":"a@b.example","email":"a@b.example"},
       {"providerId":"github.com","federatedId":"77","displayName":"gh","photoUrl":"q",
        "phoneNumber":"+2"}]},
    {"localId":"u2"}]})");
  // All account fields come from the first entry; the second one is there to show that "u2" does
  // not leak in.
  EXPECT_TRUE(info.has_account());
  EXPECT_EQ(info.local_id(), "u1");
  EXPECT_EQ(info.email(), "a@b.example");
  EXPECT_EQ(info.display_name(), "Ann");
  EXPECT_TRUE(info.email_verified());
  // Follows from a non-empty passwordHash; the hash itself is not compared.
  EXPECT_TRUE(info.has_password());
  EXPECT_EQ(info.phone_number(), "+1");
  // lastLoginAt arrives as a string and createdAt as a number, and both are read as integers.
  EXPECT_EQ(info.last_login_at(), 1700000000123);
  EXPECT_EQ(info.created_at(), 1600000000000);
  const auto providers = info.provider_user_infos();
  // Fatal, because the lines below index the second entry.
  ASSERT_EQ(providers.size(), 2u);
  // uid is taken from federatedId, not from the account's localId.
  EXPECT_EQ(providers[1].uid, "77");
  EXPECT_EQ(providers[1].provider_id, "github.com");
  EXPECT_EQ(providers[1].display_name, "gh");
  EXPECT_EQ(providers[1].photo_url, "q");
  EXPECT_EQ(providers[1].phone_number, "+2");

  GetAccountInfoResponse none;
  Complete(none, 200, R"({"users":[]})");
  EXPECT_EQ(none.local_id(), "");
  // With no user in the list, the getters fall back to empty and false instead of failing.
  EXPECT_FALSE(none.has_password());
  EXPECT_FALSE(none.has_account());  // parsed, but no account in it
}

TEST(AuthResponseTest, OtherResponsesFields) {
  LogCapture log;
  CreateAuthUriResponse uri;
  Complete(uri, 200, R"({"allProviders":["password","github.com"],"registered":true})");
  EXPECT_EQ(uri.providers(), (std::vector<std::string>{"password", "github.com"}));

  VerifyAssertionResponse assertion;
  Complete(assertion, 200,
           R"({"needConfirmation":true,"localId":"u","providerId":"p.example",)"
           R"("rawUserInfo":"{\"login\":\"x\"}","idToken":"i","expiresIn":"10"})");
  EXPECT_TRUE(assertion.need_confirmation());
  EXPECT_EQ(assertion.provider_id(), "p.example");
  // One level of JSON escaping is removed and the result stays text; it is not parsed into fields.
  EXPECT_EQ(assertion.raw_user_info(), R"({"login":"x"})");
  EXPECT_EQ(assertion.expiration_time(), kDateSeconds + 10);

  SetAccountInfoResponse account;
  Complete(account, 200,
           R"({"localId":"u","email":"e","passwordHash":"","providerUserInfo":[{"providerId":"p"}]})");
  // An empty passwordHash is treated like a missing one.
  EXPECT_FALSE(account.has_password());
  ASSERT_EQ(account.provider_user_infos().size(), 1u);

  SignUpNewUserResponse sign_up;
  Complete(sign_up, 200, R"({"localId":"anon","idToken":"t","refreshToken":"r","expiresIn":"3600"})");
  EXPECT_EQ(sign_up.local_id(), "anon");
  // A field missing from the answer reads as an empty string.
  EXPECT_TRUE(sign_up.email().empty());

  // An applied code's answer: the account without tokens.
  SetAccountInfoResponse applied;
  Complete(applied, 200, R"({"localId":"u","email":"e","emailVerified":true})");
  // This answer has no users list: the account is recognised from fields at the top level.
  EXPECT_TRUE(applied.has_account());
  EXPECT_TRUE(applied.email_verified());
  EXPECT_TRUE(applied.id_token().empty());
  // Reads the earlier response, whose body has no emailVerified, so the flag defaults to false.
  EXPECT_FALSE(account.email_verified());

  ResetPasswordResponse change;
  Complete(change, 200,
           R"({"kind":"k","email":"old@b.example","requestType":"VERIFY_AND_CHANGE_EMAIL",)"
           R"("newEmail":"new@b.example"})");
  // When an address is changed, email holds the old address and newEmail the new one.
  EXPECT_EQ(change.email(), "old@b.example");
  EXPECT_EQ(change.request_type(), "VERIFY_AND_CHANGE_EMAIL");
  EXPECT_EQ(change.new_email(), "new@b.example");
  ResetPasswordResponse reset;
  Complete(reset, 200, R"({"email":"a@b.example","requestType":"PASSWORD_RESET"})");
  EXPECT_EQ(reset.new_email(), "");

  EmailLinkSigninResponse link;
  Complete(link, 200,
           R"({"idToken":"i","refreshToken":"r","expiresIn":"3600","localId":"u",)"
           R"("email":"a@b.example","isNewUser":true})");
  EXPECT_EQ(link.local_id(), "u");
  EXPECT_EQ(link.email(), "a@b.example");
  EXPECT_EQ(link.id_token(), "i");
  EXPECT_EQ(link.refresh_token(), "r");
  EXPECT_EQ(link.expiration_time(), kDateSeconds + 3600);
  EXPECT_TRUE(link.is_new_user());
}

TEST(AuthResponseTest, EmptyOrBrokenBodies) {
  LogCapture log;
  VerifyPasswordResponse empty;
  Complete(empty, 200, "");
  // Success follows from the status alone, so a caller that needs data has to look at body_parsed
  // too.
  EXPECT_TRUE(empty.IsSuccessful());
  EXPECT_EQ(empty.error_code(), kAuthErrorNone);
  EXPECT_EQ(empty.id_token(), "");
  // A missing lifetime counts as zero seconds, so the token expires at the moment it was fetched.
  EXPECT_EQ(empty.expiration_time(), kDateSeconds);
  EXPECT_FALSE(empty.body_parsed());  // success status, but nothing to read

  VerifyPasswordResponse server_error;
  Complete(server_error, 500, "");
  EXPECT_EQ(server_error.error_code(), kAuthErrorFailure);

  VerifyPasswordResponse garbage;
  // The two closing braces are missing. The error name is readable in the text, but a body that
  // did not parse yields the general failure code and not the one for that name.
  Complete(garbage, 400, R"({"error":{"message":"EMAIL_NOT_FOUND")");
  EXPECT_EQ(garbage.error_code(), kAuthErrorFailure);
  EXPECT_FALSE(garbage.body_parsed());
  EXPECT_TRUE(log.Contains("Parse"));
}

// The table's bytes when packed: equal tables pack to equal bytes.
std::string Packed(const fbs::ResponseT& table) {
  flatbuffers::FlatBufferBuilder builder;
  builder.Finish(fbs::Response::Pack(builder, &table));
  // Pointer and size are both passed because packed data may contain zero bytes, at which a plain
  // C string would end.
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
}

// Reads each body once through AuthResponse, which takes a pooled parser, and once with a parser
// made from the schema text. Both tables must pack to the same bytes, so anything left over from
// an earlier body shows up as a difference.
TEST(AuthResponseTest, ReusedParsersReadBodiesLikeFreshOnes) {
  LogCapture log;
  // Good, broken and oddly shaped bodies alternate, so that a reused parser meets a valid body
  // right after a failed one.
  const std::string bodies[] = {
      R"({"localId":"a","users":[{"localId":"u","providerUserInfo":[{"email":"e"}]}]})",
      R"({"localId":)",  // fails mid-table: that parser must not be reused
      R"({"error":{"code":400,"message":"EMAIL_EXISTS","errors":[{"reason":"r"}]}})",
      R"([1,2,3])",
      R"({"unknown":{"deep":[[[[{"x":1}]]]]},"idToken":"t","expiresIn":"60"})",
      R"({"users":[{"localId":1}]})",
      R"({"kind":"k"} trailing)",
      R"({"registered":true,"allProviders":["a","b"]})",
  };
  auto check_all = [&] {
    // Repeated so that the first bodies are also read after the last ones, by parsers that have
    // already been used.
    for (int round = 0; round < 3; ++round) {
      for (const std::string& body : bodies) {
        AuthResponse pooled;
        Complete(pooled, 200, body);
        rest::ResponseJson<fbs::Response> own(kResponseSchema);
        own.set_status(200);
        // ASSERT in this lambda ends only the current run of check_all.
        ASSERT_TRUE(own.ProcessBody(body.data(), body.size()));
        own.MarkCompleted();
        // Also holds for the bodies that fail to parse: both sides must then end with the same
        // table. The pooled side alone got a Date header, which plays no part in the table.
        ASSERT_EQ(Packed(pooled.table()), Packed(*own.application_data())) << body;
      }
    }
  };
  // Run on one thread first, so a plain reuse fault appears without any concurrency.
  check_all();
  // The pool is shared by every thread.
  std::vector<std::thread> threads;
  // Each thread gets a copy of the lambda, but the copies still refer to the local bodies, so the
  // threads have to be joined before this test returns.
  for (int i = 0; i < 3; ++i) threads.emplace_back(check_all);
  for (std::thread& thread : threads) thread.join();
}

// Adds nothing to the base fixture; it gives the test a suite name of its own.
class AuthResponsePerformTest : public AuthRpcTest {};

TEST_F(AuthResponsePerformTest, ErrorAnswerFromTheServer) {
  velmora::testing::RawHttpServer server;
  ASSERT_TRUE(server.Start());
  SetTestEmulator("127.0.0.1:" + std::to_string(server.port()));
  const std::string body = R"({"error":{"code":400,"message":"INVALID_PASSWORD","errors":[]}})";
  server.SetReply("HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  VerifyPasswordRequest request(*app_, kApiKey, "a@b.example", "wrong");
  VerifyPasswordResponse response;
  testing::PerformOnce(request, response);
  EXPECT_EQ(response.status(), 400);
  EXPECT_EQ(response.error_code(), kAuthErrorWrongPassword);
  server.Stop();

  // Nobody listening any more: a failed transfer is a plain failure.
  VerifyPasswordResponse unreachable;
  testing::PerformOnce(request, unreachable);
  EXPECT_NE(unreachable.status(), 200);
  EXPECT_EQ(unreachable.error_code(), kAuthErrorFailure);
}

}  // namespace
}  // namespace nimbus::auth
