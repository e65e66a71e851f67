// The kind and place of a JSON parse error, never the value.
#include "nimbus/rest/parse_error.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "flatbuffers/idl.h"

namespace nimbus::rest {
namespace {

constexpr std::size_t kMaxKindLength = 120;

// What the parser names in "instead got: X" when X is a token kind rather than input.
bool IsTokenKind(std::string_view text) {
  constexpr std::string_view kKinds[] = {"string constant", "integer constant",
                                         "float constant", "end of file",
                                         "[", "]", "{", "}", ",", ":", "-", "+"};
  for (std::string_view kind : kKinds) {
    if (text == kind) return true;
  }
  return false;
}

// The message without any input it quotes.
std::string KindOf(std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.remove_suffix(1);
  }
  constexpr std::string_view kGot = " instead got: ";
  const std::size_t got = message.find(kGot);
  std::string kind;
  if (got != std::string_view::npos) {
    const std::string_view what = message.substr(got + kGot.size());
    kind = std::string(message.substr(0, got + kGot.size()));
    kind += IsTokenKind(what) ? std::string(what) : std::string("a name or value");
  } else {
    // "invalid number: \"...\"", "illegal character: x": the input follows a colon or quote.
    kind = std::string(message.substr(0, std::min(message.find(": "), message.find('"'))));
  }
  if (kind.size() > kMaxKindLength) kind.resize(kMaxKindLength);
  return kind;
}

// Byte offset of 1-based `line` and `column` in `text`, clamped to its size.
std::size_t OffsetOf(const std::string& text, int line, int column) {
  std::size_t offset = 0;
  for (int l = 1; l < line && offset < text.size(); ++l) {
    const std::size_t newline = text.find('\n', offset);
    if (newline == std::string::npos) return text.size();
    offset = newline + 1;
  }
  if (column > 0) offset += static_cast<std::size_t>(column);
  return std::min(offset, text.size());
}

bool IsDeclaredField(const flatbuffers::Parser& parser, const std::string& name) {
  for (const flatbuffers::StructDef* table : parser.structs_.vec) {
    if (table != nullptr && table->fields.Lookup(name) != nullptr) return true;
  }
  return false;
}

// The last `"name":` shortly before `end` whose name the schema declares, or "". Looks
// back a bounded stretch, so a huge body costs no more than a small one.
std::string FieldBefore(const flatbuffers::Parser& parser, const std::string& text,
                        std::size_t end) {
  constexpr std::size_t kLookBack = 4096;
  const std::string_view window =
      std::string_view(text).substr(end > kLookBack ? end - kLookBack : 0,
                                    end > kLookBack ? kLookBack : end);
  for (std::size_t colon = window.rfind(':'); colon != std::string_view::npos && colon > 0;
       colon = window.rfind(':', colon - 1)) {
    std::size_t quote = colon;
    while (quote > 0 && (window[quote - 1] == ' ' || window[quote - 1] == '\t')) --quote;
    if (quote < 2 || window[quote - 1] != '"') continue;
    quote -= 1;  // the closing quote
    const std::size_t open = window.rfind('"', quote - 1);
    if (open == std::string_view::npos) continue;
    const std::string name(window.substr(open + 1, quote - open - 1));
    if (IsDeclaredField(parser, name)) return name;
  }
  return {};
}

}  // namespace

std::string DescribeParseError(const flatbuffers::Parser& parser, const std::string& text) {
  const std::string& error = parser.error_;
  int line = 0;
  int column = 0;
  int consumed = 0;
  std::string described;
  std::string_view message = error;
  // The parser words the place as "L: C" or, built for Windows, as "(L, C)".
  if ((std::sscanf(error.c_str(), "%d: %d: error: %n", &line, &column, &consumed) == 2 ||
       std::sscanf(error.c_str(), "(%d, %d): error: %n", &line, &column, &consumed) == 2) &&
      consumed > 0) {
    message.remove_prefix(static_cast<std::size_t>(consumed));
    described = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
  } else if (const std::size_t at = message.find("error: "); at != std::string_view::npos) {
    message.remove_prefix(at + 7);
  }
  described += KindOf(message);
  if (line > 0) {
    const std::string field = FieldBefore(parser, text, OffsetOf(text, line, column));
    if (!field.empty()) described += ", in field \"" + field + "\"";
  }
  return described;
}

}  // namespace nimbus::rest
