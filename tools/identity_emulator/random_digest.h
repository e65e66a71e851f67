// Random ids and SHA-256 digests from OpenSSL, for the emulator's tokens and stored secrets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::emulator {

// Random letters and digits from the system's CSPRNG.
std::string RandomId(std::size_t length);

// Lower-case hex SHA-256 of `data`.
std::string Sha256Hex(std::string_view data);

}  // namespace velmora::emulator
