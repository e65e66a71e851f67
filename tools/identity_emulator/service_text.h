// Text rules shared by the emulator's endpoint files: e-mail checks, claims, forms.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::emulator::service_text {

using nlohmann::json;

// Holds length limits and small text helpers that work on bytes and share no state, so they can be
// called in any order. Malformed input gives false, an empty string or a skipped pair instead of
// an error. The checks only judge a text and leave it unchanged; a caller that wants an address in
// lower case calls Lower itself.
inline constexpr std::size_t kMaxUidLength = 128;
inline constexpr std::size_t kMaxProviderIdLength = 128;
inline constexpr std::size_t kMaxDisplayNameLength = 256;
inline constexpr std::size_t kMaxPhotoUrlLength = 2048;
inline constexpr std::size_t kMinPasswordLength = 6;
// The 6 repeats kMinPasswordLength, so both must change together.
inline constexpr char kWeakPassword[] = "WEAK_PASSWORD : Password should be at least 6 characters";

// The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
// char can have.
inline std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

inline bool ValidEmail(const std::string& email) {
  if (email.size() > 254) return false;
  const std::size_t at = email.find('@');
  // Refuses a missing, leading, trailing or second '@'. The domain below is therefore not empty,
  // as front() and back() need.
  if (at == std::string::npos || at == 0 || at + 1 >= email.size() ||
      email.find('@', at + 1) != std::string::npos) {
    return false;
  }
  for (unsigned char c : email) {
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '(' || c == ')' || c == ',' ||
        c == ';' || c == ':' || c == '\\' || c == '"' || c == '[' || c == ']') {
      return false;
    }
  }
  const std::string domain = email.substr(at + 1);
  return domain.front() != '.' && domain.back() != '.' && domain.find("..") == std::string::npos;
}

// "Application/JSON; charset=utf-8" -> "application/json".
inline std::string MediaType(const std::string& content_type) {
  std::string type = Lower(content_type.substr(0, content_type.find(';')));
  std::erase(type, ' ');
  return type;
}

// "a=b&c=d" without decoding: the client appends values verbatim.
inline std::map<std::string, std::string> ParseForm(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  // "<=" allows one last round on an empty rest, which has no '=' and adds nothing.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    // The split is at the first '=', so "t=ab==" keeps "ab==" as its value. emplace keeps the
    // first of repeated names, and a pair without '=' is dropped.
    if (eq != std::string::npos) out.emplace(pair.substr(0, eq), pair.substr(eq + 1));
    start = end + 1;
  }
  return out;
}

// An absolute URL: a scheme, "://" and a host, without spaces or control characters.
inline bool ValidAbsoluteUrl(const std::string& url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) {
    return false;
  }
  for (std::size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  const std::size_t host = colon + 3;
  if (host >= url.size() || url[host] == '/' || url[host] == '?' || url[host] == '#') return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Query-value encoding: everything but the unreserved characters as %XX.
inline std::string PercentEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high four bits come first: a space, 0x20, becomes "%20".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// A claim of another type counts as missing, so a numeric "sub" reads as "".
inline std::string ClaimText(const json& claims, const char* name) {
  const auto it = claims.find(name);
  return it != claims.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace velmora::emulator::service_text
