// Stored-value encoding over Base64 and hexadecimal.
#include "nimbus/util/stored_value.h"

#include "nimbus/util/base64.h"

namespace nimbus {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string EncodeStoredValue(std::string_view bytes) {
  // Appended rather than "#" + ...: g++ 12 at -O3 reports a false -Wrestrict on the latter.
  std::string encoded = "#";
  encoded += Base64Encode(bytes, /*url_safe=*/false, /*padding=*/false);
  return encoded;
}

bool DecodeStoredValue(std::string_view text, std::string* output) {
  output->clear();
  if (text.empty()) return false;
  if (text[0] == '#') return Base64Decode(text.substr(1), output);
  if (text[0] != '$' || text.size() % 2 == 0) return false;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 1; i + 1 < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>((high << 4) | low));
  }
  *output = std::move(out);
  return true;
}

}  // namespace nimbus
