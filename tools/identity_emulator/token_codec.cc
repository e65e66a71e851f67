// Unsigned JWT texts, base64url and bounded JSON parsing.
#include "tools/identity_emulator/token_codec.h"

#include <cstdint>

namespace velmora::emulator {
namespace {

// Converts between bytes, base64url, JSON and unsigned three-part tokens. MakeUnsignedJwt dumps a
// payload and encodes it; DecodeJwtPayload goes the other way, through Base64UrlDecode and then
// ParseJson, which checks nesting before it parses. Failures in decoding or parsing come back as
// nullopt, so callers need no exception handling.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Takes '+' and '/' of plain base64 as well as '-' and '_', so both alphabets decode to the same
// bytes.
int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-' || c == '+') return 62;
  if (c == '_' || c == '/') return 63;
  return -1;
}

// Deepest nesting of arrays and objects outside strings; stops counting past `limit`.
bool NestingWithin(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets behind it are still not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      // Surplus closing brackets may take depth below zero; the parser then refuses such text.
      --depth;
    }
  }
  return true;
}

}  // namespace

std::string Base64UrlEncode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : data) {
    // Old bits fall off the top of the 32-bit buffer, which does no harm: at most 12 low bits are
    // still waiting to be written.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
    }
  }
  // Pads the last bits with zeros: "M" (0x4D) gives 19, 'T', and leaves the bits 01, which become
  // 010000, 'Q'.
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int value = DecodeChar(c);
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    // For "TQ" 12 bits arrive: the upper 8 give back 0x4D, and the 4 left over are padding that is
    // dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

std::string MakeUnsignedJwt(const nlohmann::json& payload) {
  static const std::string header = Base64UrlEncode(R"({"alg":"none","typ":"JWT"})");
  return header + "." + Base64UrlEncode(payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + ".";
}

std::optional<nlohmann::json> DecodeJwtPayload(std::string_view token) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = token.find('.', first + 1);
  // Exactly two dots are required; the part after the second may be empty, as in the tokens of
  // MakeUnsignedJwt.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<std::string> payload = Base64UrlDecode(token.substr(first + 1, second - first - 1));
  if (!payload) return std::nullopt;
  std::optional<nlohmann::json> parsed = ParseJson(*payload);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

std::optional<nlohmann::json> ParseJson(std::string_view text, int max_depth) {
  if (!NestingWithin(text, max_depth)) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, the parser marks a syntax error by returning a discarded value.
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace velmora::emulator
