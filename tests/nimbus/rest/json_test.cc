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

TEST(RequestJsonTest, IsAJsonPost) {
  EchoRequest request(kEchoRequestSchema);
  EXPECT_EQ(request.method(), "POST");
  EXPECT_EQ(request.headers().at("Content-Type"), "application/json");
  EXPECT_TRUE(request.post_fields().empty());
}

TEST(RequestJsonTest, PostFieldsOmitDefaultsAndEndWithNewline) {
  struct Case {
    const char* name;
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
         t.flag = false;
         t.count = 0;
       },
       "{\n}\n"},
      {"number, list and escaping",
       [](velmora::test::fbs::EchoRequestT& t) {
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
    request.UpdatePostFields();
    EXPECT_EQ(request.post_fields(), c.body) << c.name;
  }
}

void Complete(EchoResponse& response, const std::string& body) {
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
  EXPECT_TRUE(log.messages().empty());
}

TEST(ResponseJsonTest, EmptyOrInvalidBodyGivesDefaultData) {
  struct Case {
    const char* body;
    const char* log;  // expected log text, or null for none
  };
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
    EXPECT_TRUE(response.body_completed()) << c.body;
    if (c.log == nullptr) {
      EXPECT_TRUE(log.messages().empty()) << c.body;
    } else {
      EXPECT_TRUE(log.Contains(c.log)) << c.body;
    }
  }
}

TEST(ResponseJsonTest, DeeplyNestedUnknownFieldsDoNotCrash) {
  LogCapture log;
  EchoResponse response(kEchoResponseSchema);
  const std::string nested = "{\"unknown\":" + std::string(10000, '[') + std::string(10000, ']') + "}";
  Complete(response, nested);
  EXPECT_TRUE(response.application_data()->kind.empty());
  EXPECT_TRUE(response.body_completed());
}

TEST(ResponseJsonTest, MarkFailedResetsData) {
  EchoResponse response(kEchoResponseSchema);
  Complete(response, R"({"kind":"k"})");
  ASSERT_EQ(response.application_data()->kind, "k");
  response.MarkFailed();
  EXPECT_TRUE(response.application_data()->kind.empty());
  EXPECT_FALSE(response.body_completed());
}

TEST(JsonSchemaTest, BadSchemaIsReported) {
  LogCapture log;
  EchoResponse response("table {");
  EXPECT_TRUE(log.Contains("parse_status"));
  EXPECT_GE(log.messages().size(), 2u);
}

}  // namespace
}  // namespace nimbus::rest
