// Salted password hashes (PBKDF2-HMAC-SHA256) for the emulator's accounts.
#pragma once

#include <string>
#include <string_view>

namespace velmora::emulator {

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" with a fresh random salt.
// Any thread; CPU-bound (a modest iteration count keeps tests fast).
std::string HashPassword(std::string_view password);

// True when `password` matches `stored` (a HashPassword result); false for any
// malformed stored text. Compares in constant time.
bool VerifyPassword(std::string_view password, std::string_view stored);

}  // namespace velmora::emulator
