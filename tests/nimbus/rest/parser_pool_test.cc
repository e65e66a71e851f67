// ParserPool: parsers built once from a schema, reused after successful parses only.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "echo_response_generated.h"
#include "echo_schemas.h"
#include "nimbus/rest/parser_pool.h"
#include "nimbus/rest/response_json.h"
#include "tests/support/log_capture.h"

namespace nimbus::rest {
namespace {

using nimbus::testing::LogCapture;

using EchoResponse = ResponseJson<velmora::test::fbs::EchoResponse>;

// The pool gets the options EchoResponse itself uses, so a borrowed parser and one that a response
// builds from the schema text differ only in where they come from.
std::shared_ptr<ParserPool> EchoPool() {
  return std::make_shared<ParserPool>(kEchoResponseSchema, EchoResponse::ResponseOptions());
}

// Feeds the whole body in one piece and then ends the transfer. ASSERT_TRUE returns from this
// helper alone: if the body is refused, MarkCompleted is skipped but the calling test goes on to
// its own checks.
void Complete(EchoResponse& response, const std::string& body) {
  ASSERT_TRUE(response.ProcessBody(body.data(), body.size()));
  response.MarkCompleted();
}

// root_type names a table the schema does not define, so the schema fails although its one table
// is well formed. Acquire then gives null, which a borrower has to check for.
TEST(ParserPoolTest, BadSchemaIsReportedOnceAndLendsNothing) {
  LogCapture log;
  ParserPool pool("table T { x:int; } root_type Missing;", EchoResponse::ResponseOptions());
  EXPECT_FALSE(pool.schema_ok());
  EXPECT_TRUE(log.Contains("parse_status"));
  EXPECT_EQ(pool.Acquire(), nullptr);
}

TEST(ParserPoolTest, ResponsesOverOnePoolReadEachBodyOnItsOwn) {
  LogCapture log;
  auto pool = EchoPool();
  const char* bodies[] = {
      R"({"kind":"one","items":[{"name":"a"}]})",
      R"({"kind":"broken",)",
      R"({"code":7})",
      R"({"kind":"again","verified":true})",
  };
  // The second round meets a pool that has already served all four bodies. Its first body, without
  // "verified", then follows one that set it to true, so a value left over from an earlier parse
  // would show.
  for (int round = 0; round < 2; ++round) {
    for (const char* body : bodies) {
      EchoResponse pooled(pool);
      Complete(pooled, body);
      EchoResponse own(kEchoResponseSchema);
      Complete(own, body);
      const auto* a = pooled.application_data();
      const auto* b = own.application_data();
      EXPECT_EQ(a->kind, b->kind) << body;
      EXPECT_EQ(a->code, b->code) << body;
      EXPECT_EQ(a->verified, b->verified) << body;
      EXPECT_EQ(a->items.size(), b->items.size()) << body;
    }
  }
}

// A body is answer data from the server, never schema: declarations in it are refused,
// and a pooled parser that saw them reads the next body as a fresh parser does.
TEST(ParserPoolTest, SchemaTextInABodyIsRefusedAndChangesNothing) {
  LogCapture log;
  auto pool = EchoPool();
  // The last body puts its declaration after a complete object, so refusing declarations at the
  // start alone would not pass.
  const char* bodies[] = {
      R"(table Other { renamed:string; } root_type Other; {"renamed":"x"})",
      R"(namespace other; {"kind":"x"})",
      R"(attribute "mark"; {"kind":"x"})",
      R"(enum E : byte { A } {"kind":"x"})",
      R"(include "response.fbs"; {"kind":"x"})",
      R"({"kind":"x"} table Late { a:int; })",
  };
  for (const char* body : bodies) {
    EchoResponse poisoned(pool);
    Complete(poisoned, body);
    EXPECT_FALSE(poisoned.body_parsed()) << body;
    // With <= this makes kMaxIdle + 1 rounds, and each response is gone before the next one is
    // built.
    for (std::size_t round = 0; round <= ParserPool::kMaxIdle; ++round) {
      EchoResponse next(pool);
      Complete(next, R"({"kind":"one"})");
      EXPECT_TRUE(next.body_parsed()) << body;
      EXPECT_EQ(next.application_data()->kind, "one") << body;
    }
  }
}

}  // namespace
}  // namespace nimbus::rest
