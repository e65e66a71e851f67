// Helpers shared by the codec tests: hex byte strings and round trips.
#ifndef TESTS_EMBEDDING_CODEC_TEST_UTIL_H_
#define TESTS_EMBEDDING_CODEC_TEST_UTIL_H_

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "embedding/encodable_value.h"

namespace tessera {

// Readable failure output for values: kind index and content.
inline void PrintTo(const EncodableValue& value, std::ostream* os) {
  *os << "kind" << value.index();
  // GetIf gives null for other kinds, so at most one of these branches prints. Kinds with no
  // branch here, such as the typed lists, show only their index.
  if (const auto* s = value.GetIf<std::string>()) *os << " \"" << *s << "\"";
  if (const auto* i = value.GetIf<int32_t>()) *os << " " << *i;
  if (const auto* l = value.GetIf<int64_t>()) *os << " " << *l;
  if (const auto* d = value.GetIf<double>()) *os << " " << *d;
  if (const auto* b = value.GetIf<bool>()) *os << (*b ? " true" : " false");
  if (const auto* list = value.GetIf<EncodableList>()) {
    *os << " [";
    for (const EncodableValue& e : *list) {
      // Recurses, so nested lists and maps print in full at any depth.
      PrintTo(e, os);
      *os << ", ";
    }
    *os << "]";
  }
  if (const auto* map = value.GetIf<EncodableMap>()) {
    *os << " {";
    for (const auto& [k, v] : *map) {
      PrintTo(k, os);
      *os << ": ";
      PrintTo(v, os);
      *os << ", ";
    }
    *os << "}";
  }
}

}  // namespace tessera

namespace tessera::testing_util {

// "0C 02 00" -> {0x0C, 0x02, 0x00}.
inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  // Splits on whitespace. A token that is not hex makes std::stoul throw, and one above FF keeps
  // only its low byte.
  std::istringstream in(text);
  std::string token;
  while (in >> token) bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
  return bytes;
}

// Gives upper-case pairs with single spaces and none at the ends, so results can be compared with
// literals: {0x6E, 0x00} gives "6E 00", and an empty vector gives an empty string.
inline std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

}  // namespace tessera::testing_util

#endif  // TESTS_EMBEDDING_CODEC_TEST_UTIL_H_
