// EncodableValue: kinds, deep copies, key order and wrong-kind access.
#include "embedding/encodable_value.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/embedding/codec_test_util.h"

namespace tessera {
namespace {

// Payload for the custom kind. It has no comparison operators, so the tests show that a custom
// value does not need them from its type.
struct Point {
  int x = 0;
  int y = 0;
};

TEST(EncodableValueTest, ConstructionPicksTheKind) {
  EXPECT_EQ(EncodableValue().index(), EncodableValue::kNull);
  EXPECT_EQ(EncodableValue(true).index(), EncodableValue::kBool);
  // A plain int literal is stored as int32; the same 7 typed as int64_t on the next line becomes a
  // different kind.
  EXPECT_EQ(EncodableValue(7).index(), EncodableValue::kInt32);
  EXPECT_EQ(EncodableValue(int64_t{7}).index(), EncodableValue::kInt64);
  EXPECT_EQ(EncodableValue(1.5).index(), EncodableValue::kDouble);
  // A string literal is a pointer, which C++ would also convert to bool, so this guards against
  // "text" turning into true.
  EXPECT_EQ(EncodableValue("text").index(), EncodableValue::kString);
  EncodableValue assigned;
  // Assignment resolves its overloads apart from construction, so the literal is checked on this
  // path as well.
  assigned = "text";
  EXPECT_EQ(assigned.index(), EncodableValue::kString);
  EXPECT_EQ(EncodableValue(std::vector<uint8_t>{1}).index(), EncodableValue::kUint8List);
  EXPECT_EQ(EncodableValue(std::vector<int32_t>{1}).index(), EncodableValue::kInt32List);
  EXPECT_EQ(EncodableValue(std::vector<int64_t>{1}).index(), EncodableValue::kInt64List);
  EXPECT_EQ(EncodableValue(std::vector<double>{1}).index(), EncodableValue::kDoubleList);
  EXPECT_EQ(EncodableValue(EncodableList{}).index(), EncodableValue::kList);
  EXPECT_EQ(EncodableValue(EncodableMap{}).index(), EncodableValue::kMap);
  EXPECT_EQ(EncodableValue(CustomEncodableValue(Point{})).index(), EncodableValue::kCustom);
  EXPECT_EQ(EncodableValue(std::vector<float>{1}).index(), EncodableValue::kFloat32List);
}

TEST(EncodableValueTest, CopiesAreDeep) {
  EncodableValue original(EncodableList{
      EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(EncodableList{EncodableValue(1)})}}),
      EncodableValue(CustomEncodableValue(Point{1, 2}))});
  EncodableValue copy = original;
  // Only element 0 is compared: element 1 is custom, and a copied custom value does not equal its
  // source.
  ASSERT_EQ(copy.Get<EncodableList>()[0], original.Get<EncodableList>()[0]);

  EncodableList& list = copy.Get<EncodableList>();
  // Changes the innermost list, three containers down, so that sharing at any level would show up
  // as a size of 2 in the original.
  list[0].Get<EncodableMap>()[EncodableValue("k")].Get<EncodableList>().push_back(EncodableValue(2));
  const auto& original_inner = original.Get<EncodableList>()[0].Get<EncodableMap>().at(EncodableValue("k"));
  EXPECT_EQ(original_inner.Get<EncodableList>().size(), 1u);

  const CustomEncodableValue& a = original.Get<EncodableList>()[1].Get<CustomEncodableValue>();
  const CustomEncodableValue& b = list[1].Get<CustomEncodableValue>();
  // Different addresses show that the Point itself was copied, not just a handle to it.
  EXPECT_NE(&a.Get<Point>(), &b.Get<Point>());
  EXPECT_EQ(b.Get<Point>().y, 2);
}

TEST(EncodableValueTest, WrongKindThrowsBadVariantAccess) {
  EncodableValue value(5);
  EXPECT_EQ(value.Get<int32_t>(), 5);
  EXPECT_EQ(value.GetIf<std::string>(), nullptr);
  // Written as try and catch because the exception's text is checked as well as its type.
  try {
    value.Get<std::string>();
    FAIL() << "no exception";
  } catch (const std::bad_variant_access& e) {
    EXPECT_STREQ(e.what(), "bad variant access");
  }
  // std::get works on the value directly and fails in the same way as Get.
  EXPECT_THROW(std::get<EncodableList>(value), std::bad_variant_access);
  // Null is a kind of its own and does not read as false.
  EXPECT_THROW(EncodableValue().Get<bool>(), std::bad_variant_access);
}

TEST(EncodableValueTest, LongValueWidensEitherIntegerKind) {
  EXPECT_EQ(EncodableValue(-3).LongValue(), -3);
  // 1 << 40 does not fit in 32 bits, so a pass through int32 on the way would lose it.
  EXPECT_EQ(EncodableValue(int64_t{1} << 40).LongValue(), int64_t{1} << 40);
  // No conversion takes place: even a double with a whole value is refused.
  EXPECT_THROW(EncodableValue(1.0).LongValue(), std::bad_variant_access);
}

TEST(EncodableValueTest, CustomValueIsRecognisedByRunTimeType) {
  CustomEncodableValue custom(Point{3, 4});
  EXPECT_EQ(custom.type(), typeid(Point));
  EXPECT_EQ(custom.Get<Point>().x, 3);
  EXPECT_EQ(std::any_cast<Point>(custom.value()).y, 4);
  // The cast selects the implicit conversion to const std::any&, which must give the same payload
  // as value().
  EXPECT_EQ(std::any_cast<Point>(static_cast<const std::any&>(custom)).y, 4);
  // On the wrong type GetIf returns null where Get throws std::bad_any_cast.
  EXPECT_EQ(custom.GetIf<std::string>(), nullptr);
  try {
    custom.Get<std::string>();
    FAIL() << "no exception";
  } catch (const std::bad_any_cast& e) {
    EXPECT_STREQ(e.what(), "Bad any_cast");
  }
}

// Each row: a sorts strictly before b.
struct OrderCase {
  // Shown by SCOPED_TRACE when a row fails, since the loop would otherwise not say which pair it
  // was.
  const char* name;
  EncodableValue a;
  EncodableValue b;
};

// Rows check that kind decides before content, so int32 5 sorts before int64 -1, and then the
// order within a kind. Sequences compare element by element with a prefix first, and maps compare
// keys before values.
std::vector<OrderCase> OrderCases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Used in two rows, once as the larger and once as the smaller value, which pins the custom kind
  // between maps and float lists.
  EncodableValue custom(CustomEncodableValue(Point{}));
  return {
      {"null before bool", EncodableValue(), EncodableValue(false)},
      {"false before true", EncodableValue(false), EncodableValue(true)},
      {"bool before int32", EncodableValue(true), EncodableValue(-100)},
      {"int32 before int64 by kind", EncodableValue(5), EncodableValue(int64_t{-1})},
      {"int32 numeric", EncodableValue(-2), EncodableValue(1)},
      {"int64 numeric", EncodableValue(int64_t{-1}), EncodableValue(int64_t{1})},
      {"int64 before double", EncodableValue(int64_t{9}), EncodableValue(0.5)},
      {"double numeric", EncodableValue(-1.5), EncodableValue(2.0)},
      {"NaN after numbers", EncodableValue(1e308), EncodableValue(nan)},
      {"double before string", EncodableValue(nan), EncodableValue("")},
      {"prefix first", EncodableValue("ab"), EncodableValue("abc")},
      {"byte order", EncodableValue("abc"), EncodableValue("abd")},
      {"unsigned bytes", EncodableValue("\x7f"), EncodableValue("\x80")},
      {"string before bytes", EncodableValue("zzz"), EncodableValue(std::vector<uint8_t>{})},
      {"bytes lexicographic", EncodableValue(std::vector<uint8_t>{1, 2}), EncodableValue(std::vector<uint8_t>{1, 3})},
      {"bytes prefix", EncodableValue(std::vector<uint8_t>{1}), EncodableValue(std::vector<uint8_t>{1, 0})},
      {"int32 list", EncodableValue(std::vector<int32_t>{-1}), EncodableValue(std::vector<int32_t>{0})},
      {"int32 list before int64 list", EncodableValue(std::vector<int32_t>{9}),
       EncodableValue(std::vector<int64_t>{1})},
      {"double list", EncodableValue(std::vector<double>{1.0}), EncodableValue(std::vector<double>{1.0, 0.0})},
      {"list elements", EncodableValue(EncodableList{EncodableValue(1)}),
       EncodableValue(EncodableList{EncodableValue(2)})},
      {"list prefix", EncodableValue(EncodableList{EncodableValue(1)}),
       EncodableValue(EncodableList{EncodableValue(1), EncodableValue()})},
      {"list before map", EncodableValue(EncodableList{EncodableValue(9)}), EncodableValue(EncodableMap{})},
      {"map by key", EncodableValue(EncodableMap{{EncodableValue(1), EncodableValue(9)}}),
       EncodableValue(EncodableMap{{EncodableValue(2), EncodableValue(0)}})},
      {"map by value", EncodableValue(EncodableMap{{EncodableValue(1), EncodableValue(1)}}),
       EncodableValue(EncodableMap{{EncodableValue(1), EncodableValue(2)}})},
      {"map before custom", EncodableValue(EncodableMap{}), custom},
      {"custom before float list", custom, EncodableValue(std::vector<float>{})},
      {"float list", EncodableValue(std::vector<float>{1.0f}), EncodableValue(std::vector<float>{2.0f})},
  };
}

TEST(EncodableValueTest, KeyOrderAcrossAndWithinKinds) {
  for (const OrderCase& c : OrderCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.a < c.b);
    // The reverse is checked too, because a comparison that held both ways would break std::map.
    EXPECT_FALSE(c.b < c.a);
    EXPECT_FALSE(c.a == c.b);
    // A copy must equal its source, except for custom values. The row with NaN on the left passes
    // only because NaN equals NaN here, unlike with == on plain doubles.
    EXPECT_TRUE(c.a == EncodableValue(c.a) || c.a.index() == EncodableValue::kCustom);
  }
}

TEST(EncodableValueTest, CustomValuesEqualOnlyThemselves) {
  EncodableValue a(CustomEncodableValue(Point{}));
  EncodableValue b = a;
  EXPECT_EQ(a, a);
  EXPECT_NE(a, b);
  // Which of the two comes first is left open, but exactly one direction may hold, so that both
  // can be keys in one map.
  EXPECT_NE(a < b, b < a);
}

TEST(EncodableValueTest, MapSortsByKeyAndNaNKeysStayUsable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EncodableMap map;
  map[EncodableValue("b")] = EncodableValue(1);
  map[EncodableValue(nan)] = EncodableValue(2);
  map[EncodableValue()] = EncodableValue(3);
  map[EncodableValue(nan)] = EncodableValue(4);  // equivalent to the first NaN
  map[EncodableValue(1.0)] = EncodableValue(5);
  // Five assignments leave four entries because the two NaN keys count as one.
  ASSERT_EQ(map.size(), 4u);
  std::vector<int32_t> order;
  for (const auto& [key, value] : map) order.push_back(value.Get<int32_t>());
  // The order is null, 1.0, NaN, "b". The NaN entry shows 4, not 2, as the second assignment
  // overwrote the first.
  EXPECT_EQ(order, (std::vector<int32_t>{3, 5, 4, 1}));
}

}  // namespace
}  // namespace tessera
