// Tests for VariantToJson and JsonToVariant.
#include "nimbus/util/variant_json.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace nimbus {
namespace {

using testing::LogCapture;

// The map sorts its keys, so the text output has the fixed order a, b, c. The values cover a
// nested vector, a null, a double and an empty map.
Variant SampleMap() {
  std::map<Variant, Variant> m;
  m[Variant("a")] = Variant(int64_t{1});
  m[Variant("b")] = Variant(std::vector<Variant>{Variant(true), Variant(), Variant(0.1)});
  m[Variant("c")] = Variant::EmptyMap();
  return Variant(std::move(m));
}

TEST(VariantJsonTest, Scalars) {
  struct Case {
    Variant value;
    const char* json;
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so integers must be printed without
  // passing through one. 0.1 is written with 17 significant digits, enough to read the same double
  // back. The expected texts are raw strings, so each backslash in them is a real output
  // character.
  const Case cases[] = {
      {Variant(), "null"},
      {Variant(int64_t{-42}), "-42"},
      {Variant(int64_t{9007199254740993}), "9007199254740993"},
      {Variant(0.1), "0.10000000000000001"},
      {Variant(2.0), "2"},
      {Variant(true), "true"},
      {Variant(false), "false"},
      {Variant("q\"b\\\n\x01"), R"("q\"b\\\n\u0001")"},
      {Variant("caf\xC3\xA9"), R"("caf\u00E9")"},
      {Variant("bad\xFF"), R"("bad\xFF")"},
      {Variant::EmptyVector(), "[]"},
      {Variant::EmptyMap(), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(VariantToJson(c.value), c.json);
}

TEST(VariantJsonTest, CompactAndPretty) {
  EXPECT_EQ(VariantToJson(SampleMap()),
            R"({"a":1,"b":[true,null,0.10000000000000001],"c":{}})");
  EXPECT_EQ(VariantToJson(SampleMap(), true),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    true,\n"
            "    null,\n"
            "    0.10000000000000001\n"
            "  ],\n"
            "  \"c\": {}\n"
            "}");
}

TEST(VariantJsonTest, Failures) {
  LogCapture capture;
  std::map<Variant, Variant> m;
  // A vector is not a fundamental type, so it is refused as a key. The result is then an empty
  // string, not a map with the entry left out.
  m[Variant::EmptyVector()] = Variant(1);
  EXPECT_EQ(VariantToJson(Variant(std::move(m))), "");
  EXPECT_TRUE(capture.Contains(kLogLevelError,
                               "Variants of non-fundamental types may not be used as map keys."));
  const unsigned char bytes[] = {1};
  // The blob sits inside a vector, so this also shows that a failure in one element empties the
  // whole result instead of leaving partial text such as "[".
  EXPECT_EQ(VariantToJson(Variant(std::vector<Variant>{Variant::StaticBlob(bytes, 1)})), "");
  EXPECT_TRUE(capture.Contains(kLogLevelError, "Variants containing blobs are not supported."));

  Variant deep;
  // Each pass wraps the previous value in a one-element vector, so the nesting ends up above
  // kMaxJsonDepth.
  for (int i = 0; i < kMaxJsonDepth + 5; ++i) deep = Variant(std::vector<Variant>{deep});
  EXPECT_EQ(VariantToJson(deep), "");
}

TEST(VariantJsonTest, ParseBothWays) {
  const Variant parsed =
      JsonToVariant(R"({"a": 1, "b": [true, null, 0.1], "c": {}, "d": "t\u00e9xt", "e": -7})");
  ASSERT_TRUE(parsed.is_map());
  EXPECT_EQ(parsed.map().at(Variant("a")).int64_value(), 1);
  EXPECT_EQ(parsed.map().at(Variant("e")).int64_value(), -7);
  const Variant& b = parsed.map().at(Variant("b"));
  ASSERT_TRUE(b.is_vector());
  ASSERT_EQ(b.vector().size(), 3u);
  EXPECT_TRUE(b.vector()[0].bool_value());
  EXPECT_TRUE(b.vector()[1].is_null());
  EXPECT_DOUBLE_EQ(b.vector()[2].double_value(), 0.1);
  EXPECT_TRUE(parsed.map().at(Variant("c")).is_map());
  EXPECT_STREQ(parsed.map().at(Variant("d")).string_value(), "t\xC3\xA9xt");

  // Equality compares map contents, so this also needs parsed string keys to equal the literal
  // ones, whatever string kind the parser creates.
  EXPECT_EQ(JsonToVariant(VariantToJson(SampleMap()).c_str()), SampleMap());
  EXPECT_EQ(JsonToVariant(VariantToJson(SampleMap(), true).c_str()), SampleMap());
}

TEST(VariantJsonTest, ParseFailuresGiveNull) {
  const char* cases[] = {nullptr, "", "{", "[1,", "{\"a\" 1}", "nul"};
  for (const char* json : cases) EXPECT_TRUE(JsonToVariant(json).is_null()) << (json ? json : "null");
  // The brackets are balanced, so the text is well formed and only its depth of 10000 can be the
  // cause of the null result.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_TRUE(JsonToVariant(deep.c_str()).is_null());
}

}  // namespace
}  // namespace nimbus
