// JSON request bodies and JSON response tables through the FlatBuffers parser.
#include <gtest/gtest.h>

#include <string>

#include "echo_request_generated.h"
#include "echo_response_generated.h"
#include "echo_schemas.h"
#include "nimbus/rest/request_json.h"
#include "nimbus/rest/response_json.h"
#include "tests/support/log_capture.h"

namespace nimbus::rest {
namespace {

using nimbus::testing::LogCapture;

using EchoRequest = RequestJson<velmora::test::fbs::EchoRequest>;
using EchoResponse = ResponseJson<velmora::test::fbs::EchoResponse>;

// Covers the path between generated FlatBuffers tables and JSON text in both directions. For a
// request, a test fills application_data(), calls UpdatePostFields() and compares post_fields(),
// which is empty until then. For a response, Complete() feeds the body and marks the end, after
// which the table is read. Parse problems do not surface as a return value here, so tests look for
// them in the captured log and in a table left at its defaults.
TEST(RequestJsonTest, IsAJsonPost) {
  EchoRequest request(kEchoRequestSchema);
  EXPECT_EQ(request.method(), "POST");
  EXPECT_EQ(request.headers().at("Content-Type"), "application/json");
  EXPECT_TRUE(request.post_fields().empty());
}

TEST(RequestJsonTest, PostFieldsOmitDefaultsAndEndWithNewline) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*fill)(velmora::test::fbs::EchoRequestT&);
    const char* body;
  };
  const Case cases[] = {
      {"all default", [](velmora::test::fbs::EchoRequestT&) {}, "{\n}\n"},
      {"string and true bool",
       [](velmora::test::fbs::EchoRequestT& t) {
         t.email = "a@b.c";
         t.flag = true;
       },
       "{\n  \"email\": \"a@b.c\",\n  \"flag\": true\n}\n"},
      {"false bool and zero are left out",
       [](velmora::test::fbs::EchoRequestT& t) {
         // Assigning the default value explicitly gives the same body as never touching the field.
         t.flag = false;
         t.count = 0;
       },
       "{\n}\n"},
      {"number, list and escaping",
       [](velmora::test::fbs::EchoRequestT& t) {
         // The value is a q, a quote and a backslash; in the body the last two each gain a
         // backslash in front.
         t.email = "q\"\\";
         t.count = 7;
         t.tags = {"DISPLAY_NAME", "PHOTO_URL"};
       },
       "{\n  \"email\": \"q\\\"\\\\\",\n  \"count\": 7,\n  \"tags\": [\n    \"DISPLAY_NAME\",\n"
       "    \"PHOTO_URL\"\n  ]\n}\n"},
  };
  for (const Case& c : cases) {
    EchoRequest request(kEchoRequestSchema);
    c.fill(*request.application_data());
    // The body is a snapshot made by this call, so it has to come after the table is filled.
    request.UpdatePostFields();
    EXPECT_EQ(request.post_fields(), c.body) << c.name;
  }
}

void Complete(EchoResponse& response, const std::string& body) {
  // An empty body skips ProcessBody altogether, like a response that ends without delivering data.
  // If the assertion fails, it leaves only this helper, and MarkCompleted is not called.
  if (!body.empty()) {
    ASSERT_TRUE(response.ProcessBody(body.data(), body.size()));
  }
  response.MarkCompleted();
}

TEST(ResponseJsonTest, BodyIsReadIntoTheTable) {
  LogCapture log;
  EchoResponse response(kEchoResponseSchema);
  Complete(response,
           R"({"kind":"k","code":-12,"verified":true,"unknown":{"x":[1,2]},)"
           R"("items":[{"name":"one"},{"name":"two","extra":1}]})");
  const auto* data = response.application_data();
  EXPECT_EQ(data->kind, "k");
  EXPECT_EQ(data->code, -12);
  EXPECT_TRUE(data->verified);
  ASSERT_EQ(data->items.size(), 2u);
  EXPECT_EQ(data->items[1]->name, "two");
  EXPECT_TRUE(response.body_completed());
  // The fields "unknown" and "extra" are not read into the table, and skipping them logs nothing.
  EXPECT_TRUE(log.messages().empty());
}

TEST(ResponseJsonTest, EmptyOrInvalidBodyGivesDefaultData) {
  struct Case {
    const char* body;
    const char* log;  // expected log text, or null for none
  };
  // The bad bodies fail in different ways: no JSON at all, a cut-off object, a wrong value type
  // and a list where an object is required.
  const Case cases[] = {
      {"", nullptr},
      {"not json", "flatbuffers::Parser::Parse() failed: "},
      {"{\"kind\": 5", "flatbuffers::Parser::Parse() failed: "},
      {"{\"code\": \"text\"}", "flatbuffers::Parser::Parse() failed: "},
      {"[1, 2]", "flatbuffers::Parser::Parse() failed: "},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EchoResponse response(kEchoResponseSchema);
    Complete(response, c.body);
    const auto* data = response.application_data();
    EXPECT_TRUE(data->kind.empty()) << c.body;
    EXPECT_EQ(data->code, 0) << c.body;
    EXPECT_TRUE(data->items.empty()) << c.body;
    EXPECT_TRUE(response.header_completed()) << c.body;
    // A parse failure does not undo completion: the transfer counts as finished, and only the data
    // is missing.
    EXPECT_TRUE(response.body_completed()) << c.body;
    if (c.log == nullptr) {
      EXPECT_TRUE(log.messages().empty()) << c.body;
    } else {
      EXPECT_TRUE(log.Contains(c.log)) << c.body;
    }
  }
}

TEST(ResponseJsonTest, ParseErrorsTellKindPlaceAndFieldButNeverTheValue) {
  struct Case {
    const char* body;
    const char* secret;  // the input the parser stopped at
    const char* told;    // expected in the log line
  };
  // In the first case, nine characters precede the 11-character word, so column 20 is where that
  // word ends. The case with a line break checks that lines are counted too.
  const Case cases[] = {
      {R"({"kind": SecretName1})", "SecretName1",
       "line 1, column 20: expecting: string constant instead got: a name or value, in field \"kind\""},
      {R"({"code": "SecretText2"})", "SecretText2", "in field \"code\""},
      {R"({"code": 123456789012345678901234567})", "123456789012345678901234567",
       "invalid number, in field \"code\""},
      {"{\"kind\": \"a\",\n \"items\": [{\"name\": [\"SecretList3\"]}]}", "SecretList3",
       "line 2, column "},
      {R"({"items": [{"name": {"x": "SecretObject4"}}]})", "SecretObject4", "in field \"name\""},
      {"<html>SecretPage5</html>", "SecretPage5", "line 1, column 1: illegal character"},
      {R"({"kind": "SecretTail6)", "SecretTail6", "in field \"kind\""},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EchoResponse response(kEchoResponseSchema);
    Complete(response, c.body);
    EXPECT_TRUE(log.Contains("flatbuffers::Parser::Parse() failed: ")) << c.body;
    std::string logged;
    // Joined only to show the whole log when an expectation fails.
    for (const std::string& line : log.lines()) logged += line + "\n";
    EXPECT_TRUE(log.Contains(c.told)) << c.body << "\nlogged: " << logged;
    // Each captured message is searched, not just the parse error, so the value may not appear at
    // another level either.
    for (const auto& [level, line] : log.messages()) {
      EXPECT_EQ(line.find(c.secret), std::string::npos) << line;
    }
  }
}

TEST(ResponseJsonTest, DeeplyNestedUnknownFieldsDoNotCrash) {
  LogCapture log;
  EchoResponse response(kEchoResponseSchema);
  // Ten thousand nested lists would exhaust the stack of a parser that recursed without a bound.
  // The test only requires that the call returns, with the response completed and kind empty.
  const std::string nested = "{\"unknown\":" + std::string(10000, '[') + std::string(10000, ']') + "}";
  Complete(response, nested);
  EXPECT_TRUE(response.application_data()->kind.empty());
  EXPECT_TRUE(response.body_completed());
}

TEST(ResponseJsonTest, MarkFailedResetsData) {
  EchoResponse response(kEchoResponseSchema);
  Complete(response, R"({"kind":"k"})");
  ASSERT_EQ(response.application_data()->kind, "k");
  // Failing after a completed parse takes back both results: the table returns to defaults and
  // body_completed() becomes false.
  response.MarkFailed();
  EXPECT_TRUE(response.application_data()->kind.empty());
  EXPECT_FALSE(response.body_completed());
}

TEST(JsonSchemaTest, BadSchemaIsReported) {
  // Must come before the response, because the schema is parsed and reported during construction.
  LogCapture log;
  EchoResponse response("table {");
  EXPECT_TRUE(log.Contains("parse_status"));
  EXPECT_GE(log.messages().size(), 2u);
}

}  // namespace
}  // namespace nimbus::rest
