// Fuzzes Base64Decode: whatever decodes must encode back to an equivalent text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "nimbus/util/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string decoded;
  if (!nimbus::Base64Decode(input, &decoded)) {
    if (!decoded.empty()) __builtin_trap();
    return 0;
  }
  if (decoded.size() > (size + 3) / 4 * 3) __builtin_trap();
  std::string again;
  // Canonical re-encoding decodes to the same bytes in both alphabets.
  for (bool url_safe : {false, true}) {
    if (!nimbus::Base64Decode(nimbus::Base64Encode(decoded, url_safe, false), &again) ||
        again != decoded) {
      __builtin_trap();
    }
  }
  return 0;
}
