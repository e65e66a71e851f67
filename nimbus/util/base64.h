// Base64 in the standard and URL-safe alphabets, with or without padding.
#pragma once

#include <string>
#include <string_view>

namespace nimbus {

// Encodes bytes with the standard alphabet ("+/") or, when url_safe, the URL-safe one
// ("-_"). Without padding the trailing "=" characters are dropped. Never fails.
std::string Base64Encode(std::string_view input, bool url_safe, bool padding);

// Decodes text in either alphabet with optional "=" padding into *output. Returns false
// (and leaves *output empty) for a length of 4n+1, a character outside both alphabets,
// misplaced padding, padding before the last group, or non-zero bits under the padding.
bool Base64Decode(std::string_view input, std::string* output);

}  // namespace nimbus
