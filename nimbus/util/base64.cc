// Base64 encoding and strict decoding.
#include "nimbus/util/base64.h"

#include <array>
#include <cstdint>

namespace nimbus {
namespace {

// Turns bytes into Base64 text and back. Encoding picks one of two alphabets, while decoding uses
// a single table built at compile time that accepts both. The decoder works in groups of four
// characters and refuses any text whose padding or leftover bits are not exact, handing over its
// result only when every group has passed.
constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int kInvalid = -1;
constexpr int kPad = -2;

// The alphabets differ only in their last two characters, so merging them causes no conflict, and
// one text may even mix them. Padding gets its own negative code to stay apart from both digits
// and invalid characters.
constexpr std::array<int, 256> MakeDecodeTable() {
  std::array<int, 256> table{};
  for (int& v : table) v = kInvalid;
  for (int i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(kStandard[i])] = i;
    table[static_cast<unsigned char>(kUrlSafe[i])] = i;
  }
  table['='] = kPad;
  return table;
}

constexpr std::array<int, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view input, bool url_safe, bool padding) {
  const char* alphabet = url_safe ? kUrlSafe : kStandard;
  std::string out;
  out.reserve((input.size() + 2) / 3 * 4);
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  std::size_t i = 0;
  for (; i + 3 <= input.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(alphabet[(v >> 18) & 0x3F]);
    out.push_back(alphabet[(v >> 12) & 0x3F]);
    out.push_back(alphabet[(v >> 6) & 0x3F]);
    out.push_back(alphabet[v & 0x3F]);
  }
  // One or two bytes may remain. The single byte 0x4D gives indexes 19 and 16, hence "TQ", or
  // "TQ==" with padding.
  const std::size_t rest = input.size() - i;
  if (rest > 0) {
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out.push_back(alphabet[(v >> 18) & 0x3F]);
    out.push_back(alphabet[(v >> 12) & 0x3F]);
    if (rest == 2) out.push_back(alphabet[(v >> 6) & 0x3F]);
    if (padding) out.append(rest == 2 ? 1 : 2, '=');
  }
  return out;
}

bool Base64Decode(std::string_view input, std::string* output) {
  output->clear();
  // A lone character in the last group carries six bits, too few for a byte.
  if (input.size() % 4 == 1) return false;

  const std::size_t groups = (input.size() + 3) / 4;
  // Collected locally so that a failure in a later group still leaves the caller's output empty.
  std::string out;
  out.reserve(groups * 3);  // missing characters at the end count as "="

  for (std::size_t g = 0; g < groups; ++g) {
    int v[4];
    for (int j = 0; j < 4; ++j) {
      const std::size_t pos = g * 4 + j;
      // Positions past the end read as padding, so "TQ" and "TQ==" decode alike.
      v[j] = pos < input.size() ? kDecode[static_cast<unsigned char>(input[pos])] : kPad;
      if (v[j] == kInvalid) return false;
    }
    if (v[0] == kPad || v[1] == kPad) return false;
    if (v[2] == kPad && v[3] != kPad) return false;
    const bool padded = v[3] == kPad;
    if (padded && g + 1 != groups) return false;

    const std::uint32_t bits = (v[0] << 18) | (v[1] << 12) | ((v[2] == kPad ? 0 : v[2]) << 6) |
                               (padded ? 0 : v[3]);
    if (v[2] == kPad) {
      // Two characters hold 12 bits but only 8 are data, so the low four must be zero: "TQ" passes
      // (16), "TR" (17) is refused.
      if ((v[1] & 0x0F) != 0) return false;
      out.push_back(static_cast<char>(bits >> 16));
    } else if (padded) {
      // Three characters hold 18 bits for 16 of data, which leaves two that must be zero.
      if ((v[2] & 0x03) != 0) return false;
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    } else {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>((bits >> 8) & 0xFF));
      out.push_back(static_cast<char>(bits & 0xFF));
    }
  }
  *output = std::move(out);
  return true;
}

}  // namespace nimbus
