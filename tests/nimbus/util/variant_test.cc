// Tests for Variant kinds, names, copy/move and the kind-error logs.
#include "nimbus/util/variant.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace nimbus {
namespace {

using testing::LogCapture;

TEST(VariantTest, KindsAndNames) {
  const unsigned char bytes[] = {1, 2, 3};
  struct Case {
    Variant value;
    Variant::Type type;
    const char* name;
  };
  // The two std::string cases sit on either side of the small-string limit: 15 characters are
  // stored as SmallString, 16 as MutableString. A literal becomes StaticString whatever its
  // length.
  const Case cases[] = {
      {Variant(), Variant::kTypeNull, "Null"},
      {Variant(int64_t{-5}), Variant::kTypeInt64, "Int64"},
      {Variant(1.5), Variant::kTypeDouble, "Double"},
      {Variant(true), Variant::kTypeBool, "Bool"},
      {Variant("static"), Variant::kTypeStaticString, "StaticString"},
      {Variant(std::string(16, 'm')), Variant::kTypeMutableString, "MutableString"},
      {Variant::EmptyVector(), Variant::kTypeVector, "Vector"},
      {Variant::EmptyMap(), Variant::kTypeMap, "Map"},
      {Variant::StaticBlob(bytes, 3), Variant::kTypeStaticBlob, "StaticBlob"},
      {Variant::MutableBlob(bytes, 3), Variant::kTypeMutableBlob, "MutableBlob"},
      {Variant(std::string(15, 's')), Variant::kTypeSmallString, "SmallString"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.type(), c.type) << c.name;
    EXPECT_STREQ(Variant::TypeName(c.type), c.name);
  }
  EXPECT_TRUE(Variant("a").is_string());
  EXPECT_TRUE(Variant::MutableString("a").is_string());
  EXPECT_TRUE(Variant(std::string("a")).is_string());
  EXPECT_TRUE(Variant::StaticBlob(bytes, 3).is_blob());
  EXPECT_FALSE(Variant::EmptyMap().is_fundamental_type());
}

TEST(VariantTest, OutOfRangeNameAsserts) {
  LogCapture capture;
  // The type tags run from 0 to 10, so 11 and -1 are the nearest values outside. Each call logs
  // one assert and returns an empty string, not null, which explains the count of 2.
  EXPECT_STREQ(Variant::TypeName(11), "");
  EXPECT_STREQ(Variant::TypeName(-1), "");
  EXPECT_EQ(capture.Count(kLogLevelAssert, "t >= 0 && t <= num_variant_types"), 2);
}

TEST(VariantTest, WrongKindLogsAndReturnsEmpty) {
  LogCapture capture;
  const Variant text("abc");
  // A getter of the wrong kind returns a harmless default (0, "", or a null pointer for blobs) and
  // logs twice: the failed condition at error level, then a readable message naming both types at
  // assert level.
  EXPECT_EQ(text.int64_value(), 0);
  EXPECT_TRUE(capture.Contains(kLogLevelError, "this->type_ == static_cast<InternalType>(type)"));
  EXPECT_TRUE(capture.Contains(kLogLevelAssert,
                               "Expected Variant to be of type Int64, but it was of type "
                               "StaticString."));
  const Variant number(int64_t{3});
  EXPECT_STREQ(number.string_value(), "");
  EXPECT_TRUE(capture.Contains(kLogLevelError, "is_string()"));
  EXPECT_TRUE(capture.Contains(kLogLevelAssert,
                               "Expected Variant to be a String, but it was of type Int64."));
  EXPECT_EQ(number.blob_data(), nullptr);
  EXPECT_TRUE(capture.Contains(kLogLevelAssert,
                               "Expected Variant to be a Blob, but it was of type Int64."));
  Variant not_vector;
  not_vector.vector().push_back(Variant(1));  // goes to a throwaway, not to the variant
  EXPECT_TRUE(not_vector.is_null());
}

TEST(VariantTest, CopyIsDeepMoveLeavesNull) {
  std::map<Variant, Variant> m;
  // The key holds a vector whose second element, at 20 characters, is over the small-string limit.
  // The copy therefore has to duplicate a map, a vector and a string.
  m[Variant("k")] = Variant(std::vector<Variant>{Variant(1), Variant(std::string(20, 'x'))});
  Variant original(std::move(m));
  Variant copy = original;
  // Changing the copy two levels down exposes sharing: with a shallow copy the original's vector
  // would also grow from 2 to 3 elements.
  copy.map()[Variant("k")].vector().push_back(Variant(2));
  EXPECT_EQ(original.map().at(Variant("k")).vector().size(), 2u);
  EXPECT_EQ(copy.map().at(Variant("k")).vector().size(), 3u);

  Variant moved = std::move(copy);
  EXPECT_TRUE(copy.is_null());  // NOLINT(bugprone-use-after-move): documented behaviour
  EXPECT_EQ(moved.map().size(), 1u);

  const Variant small(std::string("hi"));
  Variant small_moved(std::move(const_cast<Variant&>(small)));
  EXPECT_STREQ(small_moved.string_value(), "hi");

  const unsigned char bytes[] = {9, 8};
  Variant blob = Variant::MutableBlob(bytes, 2);
  Variant blob_copy = blob;
  // Different addresses show that each variant owns its own buffer; if they shared one, destroying
  // both could free it twice.
  EXPECT_NE(blob_copy.blob_data(), blob.blob_data());
  EXPECT_EQ(blob_copy.blob_data()[1], 8);

  // Assigning an element of itself must not read freed memory.
  Variant outer(std::vector<Variant>{Variant(std::string(30, 'z'))});
  // The source lives in the vector that the assignment replaces, so its value must be secured
  // before the old content is released.
  outer = outer.vector()[0];
  EXPECT_EQ(outer.string_size(), 30u);
  Variant outer2(std::vector<Variant>{Variant(std::vector<Variant>{Variant(7)})});
  // The same hazard for move assignment: the inner vector has to be taken out before the outer one
  // is destroyed. The result is the one-element vector holding 7.
  outer2 = std::move(outer2.vector()[0]);
  EXPECT_EQ(outer2.vector()[0].int64_value(), 7);
}

TEST(VariantTest, OrderAcrossStringKinds) {
  // Strings compare by content, whichever of the three storage kinds holds them.
  EXPECT_EQ(Variant("abc"), Variant(std::string("abc")));
  EXPECT_EQ(Variant("abc"), Variant::MutableString("abc"));
  EXPECT_LT(Variant("abc"), Variant(std::string("abd")));
  // 5 sorts below 1.0 because the Int64 tag is lower than the Double tag; the numbers themselves
  // are not compared across types.
  EXPECT_LT(Variant(int64_t{5}), Variant(1.0));  // by type tag first
  EXPECT_LT(Variant(int64_t{1}), Variant(int64_t{2}));
  std::map<Variant, Variant> m;
  m[Variant("b")] = Variant(1);
  // The small string finds the entry made with the literal key, so the value is overwritten and no
  // second entry appears. Map lookups with keys of mixed string kinds depend on this.
  m[Variant(std::string("b"))] = Variant(2);
  EXPECT_EQ(m.size(), 1u);
}

}  // namespace
}  // namespace nimbus
