// PBKDF2-HMAC-SHA256 password hashing with per-password salts.
#include "tools/identity_emulator/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

namespace velmora::emulator {
namespace {

// Turns a password into a self-describing text and checks passwords against such texts.
// HashPassword draws a salt, runs Derive and joins scheme, iteration count, salt and hash with
// "$". VerifyPassword splits that text, derives again with the stored salt and count, and compares
// the results.
constexpr char kScheme[] = "pbkdf2-sha256";
// A local emulator guards test accounts; this is enough to keep hashes from being
// trivially reversed while sign-ups stay in the sub-millisecond range.
constexpr int kIterations = 2000;
// The count is read from the stored text, so this bounds the work one check can cause.
constexpr int kMaxIterations = 1000000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::string ToHex(const unsigned char* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 0xF]);
  }
  return out;
}

// Gives nullopt for an odd length or any non-hex character; empty text gives an empty vector.
std::optional<std::vector<unsigned char>> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    // Both digits must be consumed: from_chars reads "4g" as 4 and reports no error, so only the
    // end pointer shows the bad digit.
    if (ec != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    out.push_back(static_cast<unsigned char>(value));
  }
  return out;
}

bool Derive(std::string_view password, const unsigned char* salt, std::size_t salt_size,
            int iterations, unsigned char* out, std::size_t out_size) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                           static_cast<int>(salt_size), iterations, EVP_sha256(),
                           static_cast<int>(out_size), out) == 1;
}

}  // namespace

// Returns an empty string when the random source or the derivation fails. VerifyPassword never
// matches that, as it splits into one field instead of four.
std::string HashPassword(std::string_view password) {
  std::array<unsigned char, kSaltBytes> salt{};
  std::array<unsigned char, kHashBytes> hash{};
  if (RAND_bytes(salt.data(), salt.size()) != 1 ||
      !Derive(password, salt.data(), salt.size(), kIterations, hash.data(), hash.size())) {
    return "";
  }
  return std::string(kScheme) + "$" + std::to_string(kIterations) + "$" +
         ToHex(salt.data(), salt.size()) + "$" + ToHex(hash.data(), hash.size());
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (parts.size() < 4) {
    const std::size_t end = stored.find('$', start);
    // The last field has no "$" after it, so it takes the rest of the text.
    parts.push_back(stored.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  int iterations = 0;
  auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || iterations < 1 ||
      iterations > kMaxIterations) {
    return false;
  }
  // Using the stored count instead of kIterations keeps existing hashes valid if that constant
  // changes.
  const auto salt = FromHex(parts[2]);
  const auto expected = FromHex(parts[3]);
  // The length check also keeps the fixed-size comparison below from reading past a shorter hash.
  if (!salt || !expected || expected->size() != kHashBytes) return false;
  std::array<unsigned char, kHashBytes> actual{};
  if (!Derive(password, salt->data(), salt->size(), iterations, actual.data(), actual.size())) {
    return false;
  }
  return CRYPTO_memcmp(actual.data(), expected->data(), kHashBytes) == 0;
}

}  // namespace velmora::emulator
