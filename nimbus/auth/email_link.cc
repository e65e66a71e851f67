// Sign-in links: query parsing with percent-decoding, one nested link deep.
#include "nimbus/auth/email_link.h"

namespace nimbus::auth {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' without two hex digits after it is kept as it is. '+' is not a blank here: a
// link's query is not a form, and a code may hold a literal '+'.
std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// What follows the first '?' up to a '#'; nullopt when there is no '?' before any '#'.
std::optional<std::string_view> QueryOf(std::string_view url) {
  const std::size_t question = url.find_first_of("?#");
  if (question == std::string_view::npos || url[question] != '?') return std::nullopt;
  std::string_view query = url.substr(question + 1);
  return query.substr(0, query.find('#'));
}

// The decoded value of the first parameter named `name`; a name without '=' has the
// empty value.
std::optional<std::string> Parameter(std::string_view query, std::string_view name) {
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (PercentDecode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::optional<std::string> CodeOfQuery(std::string_view url) {
  const std::optional<std::string_view> query = QueryOf(url);
  if (!query) return std::nullopt;
  const std::optional<std::string> mode = Parameter(*query, "mode");
  std::optional<std::string> code = Parameter(*query, "oobCode");
  if (mode != "signIn" || !code || code->empty()) return std::nullopt;
  return code;
}

}  // namespace

std::optional<std::string> SignInLinkCode(std::string_view link) {
  if (std::optional<std::string> code = CodeOfQuery(link)) return code;
  // A link wrapped in another (a redirecting or app-opening link) carries it encoded.
  const std::optional<std::string_view> query = QueryOf(link);
  if (!query) return std::nullopt;
  const std::optional<std::string> nested = Parameter(*query, "link");
  if (!nested) return std::nullopt;
  return CodeOfQuery(*nested);
}

}  // namespace nimbus::auth
