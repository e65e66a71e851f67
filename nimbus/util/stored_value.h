// The prefixed text encoding of stored byte values: "#" Base64 or "$" hexadecimal.
#pragma once

#include <string>
#include <string_view>

namespace nimbus {

// "#" followed by the standard Base64 of the bytes, without padding. Never fails.
std::string EncodeStoredValue(std::string_view bytes);

// Decodes "#<base64>" or "$<hex pairs>" (odd total length, either case) into *output.
// Returns false and leaves *output empty for empty text, any other first character,
// bad Base64, an even length after "$" or a non-hex character.
bool DecodeStoredValue(std::string_view text, std::string* output);

}  // namespace nimbus
