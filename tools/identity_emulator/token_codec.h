// Unsigned JWT texts and base64url, as the emulator issues and accepts tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::emulator {

// Base64url without padding.
std::string Base64UrlEncode(std::string_view data);
// Accepts padded or unpadded base64url; nullopt on any other character.
std::optional<std::string> Base64UrlDecode(std::string_view text);

// "header.payload." with {"alg":"none","typ":"JWT"}: an unsigned token.
std::string MakeUnsignedJwt(const nlohmann::json& payload);

// The payload object of a three-part JWT (any header, signature not checked);
// nullopt when the text is not one or its payload is not a JSON object.
std::optional<nlohmann::json> DecodeJwtPayload(std::string_view token);

// JSON parse that never throws and refuses nesting deeper than `max_depth`;
// nullopt on any failure.
std::optional<nlohmann::json> ParseJson(std::string_view text, int max_depth = 32);

}  // namespace velmora::emulator
