// JSON printing and parsing of Variant values.
#pragma once

#include <string>

#include "nimbus/util/variant.h"

namespace nimbus {

// Prints a variant as JSON: compact, or with pretty set one element per line indented by
// two spaces per level and a space after each ":". Doubles use 17 significant digits.
// Strings are escaped (\u for non-ASCII, \x for bytes that are not UTF-8). Blobs, map keys
// that are containers or blobs, and nesting deeper than kMaxJsonDepth log an error and give
// empty text. Any thread.
std::string VariantToJson(const Variant& variant, bool pretty = false);

// Parses JSON text into a variant (integers as Int64, floats as Double, objects as Maps).
// Null input, a parse error or nesting deeper than the parser's limit gives Null.
Variant JsonToVariant(const char* json);

// Deepest container nesting VariantToJson prints.
inline constexpr int kMaxJsonDepth = 256;

}  // namespace nimbus
