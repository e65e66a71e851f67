// Key order and equality of EncodableValue.
#include "embedding/encodable_value.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessera {
namespace {

// Numeric order for doubles, with every NaN equivalent to every other and
// after all numbers, so that maps keyed by decoded doubles stay well-formed.
template <typename F>
std::weak_ordering CompareFloat(F a, F b) {
  bool a_nan = std::isnan(a);
  bool b_nan = std::isnan(b);
  // Every `<` with a NaN operand is false, so without this branch a NaN would come out equivalent
  // to each number. 1.0 and 2.0 would then both match NaN while 1.0 < 2.0, and a map needs
  // equivalence to be transitive.
  if (a_nan || b_nan) {
    if (a_nan && b_nan) return std::weak_ordering::equivalent;
    return a_nan ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  if (a < b) return std::weak_ordering::less;
  if (b < a) return std::weak_ordering::greater;
  // Neither side is smaller. 0.0 and -0.0 also end here, so they count as one map key.
  return std::weak_ordering::equivalent;
}

template <typename T>
std::weak_ordering CompareScalar(const T& a, const T& b) {
  // For floating types `<=>` yields a partial ordering, which does not convert to weak_ordering,
  // so they go through CompareFloat.
  if constexpr (std::is_floating_point_v<T>) {
    return CompareFloat(a, b);
  } else {
    return a <=> b;
  }
}

// Lexicographic order: the first unequal pair decides, so {1, 3} sorts after {1, 2, 9}. If one
// sequence is a prefix of the other, the shorter is less: {1, 2} before {1, 2, 0}.
template <typename T, typename Compare>
std::weak_ordering CompareSequences(const T& a, const T& b, Compare compare) {
  auto ia = a.begin();
  auto ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    std::weak_ordering c = compare(*ia, *ib);
    if (c != 0) return c;
  }
  if (ia == a.end()) return ib == b.end() ? std::weak_ordering::equivalent : std::weak_ordering::less;
  return std::weak_ordering::greater;
}

std::weak_ordering CompareStrings(const std::string& a, const std::string& b) {
  // Unsigned byte order over the common length, then the shorter first.
  size_t n = std::min(a.size(), b.size());
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  // Only the sign of memcmp's result has meaning, not its size.
  if (c != 0) return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
  // For "ab" and "abc", n is 2 and the common bytes match, so 2 <=> 3 makes "ab" less.
  return a.size() <=> b.size();
}

template <typename T>
std::weak_ordering CompareTypedLists(const std::vector<T>& a, const std::vector<T>& b) {
  return CompareSequences(a, b, [](const T& x, const T& y) { return CompareScalar(x, y); });
}

}  // namespace

int64_t EncodableValue::LongValue() const {
  // Widening keeps the sign, so an int32 -1 stays -1. Any kind other than the two integers falls
  // through to Get, which throws.
  if (const int32_t* v = GetIf<int32_t>()) return *v;
  return Get<int64_t>();
}

std::weak_ordering operator<=>(const EncodableValue& a, const EncodableValue& b) {
  // Content is never compared across kinds: int32 5 (index 2) sorts before int64 3 (index 3), and
  // int32 1 and int64 1 are different keys. Past this line both sides hold the same kind, which is
  // why the GetIf results below are dereferenced without a null check.
  if (a.index() != b.index()) return a.index() <=> b.index();
  switch (a.index()) {
    case EncodableValue::kNull:
      return std::weak_ordering::equivalent;
    case EncodableValue::kBool:
      return *a.GetIf<bool>() <=> *b.GetIf<bool>();
    case EncodableValue::kInt32:
      return *a.GetIf<int32_t>() <=> *b.GetIf<int32_t>();
    case EncodableValue::kInt64:
      return *a.GetIf<int64_t>() <=> *b.GetIf<int64_t>();
    case EncodableValue::kDouble:
      return CompareFloat(*a.GetIf<double>(), *b.GetIf<double>());
    case EncodableValue::kString:
      return CompareStrings(*a.GetIf<std::string>(), *b.GetIf<std::string>());
    case EncodableValue::kUint8List:
      return CompareTypedLists(*a.GetIf<std::vector<uint8_t>>(), *b.GetIf<std::vector<uint8_t>>());
    case EncodableValue::kInt32List:
      return CompareTypedLists(*a.GetIf<std::vector<int32_t>>(), *b.GetIf<std::vector<int32_t>>());
    case EncodableValue::kInt64List:
      return CompareTypedLists(*a.GetIf<std::vector<int64_t>>(), *b.GetIf<std::vector<int64_t>>());
    case EncodableValue::kDoubleList:
      return CompareTypedLists(*a.GetIf<std::vector<double>>(), *b.GetIf<std::vector<double>>());
    case EncodableValue::kFloat32List:
      return CompareTypedLists(*a.GetIf<std::vector<float>>(), *b.GetIf<std::vector<float>>());
    // Elements come back through this operator, so nested lists and maps recurse.
    case EncodableValue::kList:
      return CompareSequences(*a.GetIf<EncodableList>(), *b.GetIf<EncodableList>(),
                              [](const EncodableValue& x, const EncodableValue& y) { return x <=> y; });
    case EncodableValue::kMap:
      return CompareSequences(*a.GetIf<EncodableMap>(), *b.GetIf<EncodableMap>(),
                              [](const auto& x, const auto& y) {
                                // Entries are visited in key order, so insertion order does not
                                // matter. The value counts only when the keys tie: {1: 9} is less
                                // than {2: 0}, and {1: 5} is less than {1: 7}.
                                std::weak_ordering c = x.first <=> y.first;
                                return c != 0 ? c : x.second <=> y.second;
                              });
    case EncodableValue::kCustom: {
      // No meaningful order: by the address of the held objects.
      const void* pa = a.GetIf<CustomEncodableValue>();
      const void* pb = b.GetIf<CustomEncodableValue>();
      // compare_three_way gives a total order even for pointers to unrelated objects, which the
      // built-in `<` does not promise. A copy has its own address, so it is not equal to its
      // source.
      return std::compare_three_way()(pa, pb);
    }
    default:
      // Valueless after a failed assignment: all such values are equivalent.
      return std::weak_ordering::equivalent;
  }
}

// Derived from the order so that equality and map key equivalence agree. Unlike `==` on plain
// doubles, NaN equals NaN here.
bool operator==(const EncodableValue& a, const EncodableValue& b) { return (a <=> b) == 0; }

}  // namespace tessera
