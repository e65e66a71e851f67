// Random ids and SHA-256 digests from OpenSSL.
#include "tools/identity_emulator/random_digest.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

namespace velmora::emulator {

// Draws random text and computes digests with OpenSSL, keeping no state between calls. RandomId
// fills a 64-byte buffer as often as needed and maps each accepted byte to one of 62 characters,
// so byte 247 gives index 61, the "9".
std::string RandomId(std::size_t length) {
  constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(length);
  std::array<unsigned char, 64> bytes{};
  while (out.size() < length) {
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) continue;
    for (unsigned char b : bytes) {
      // 248 = 4 * 62: rejecting the rest keeps every character equally likely.
      if (b < 248 && out.size() < length) out.push_back(kChars[b % 62]);
    }
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // High half first, so the byte 0x0A becomes "0a" and the 32-byte digest always gives 64
    // characters.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

}  // namespace velmora::emulator
