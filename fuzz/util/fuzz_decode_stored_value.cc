// Fuzzes DecodeStoredValue: decoded values must round-trip through EncodeStoredValue.
#include <cstddef>
#include <cstdint>
#include <string>

#include "nimbus/util/stored_value.h"

// Requires that a rejected input leaves the output string empty, and that an accepted one comes
// back identical after being encoded and decoded once more.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string decoded;
  if (!nimbus::DecodeStoredValue(input, &decoded)) {
    if (!decoded.empty()) __builtin_trap();
    return 0;
  }
  std::string again;
  if (!nimbus::DecodeStoredValue(nimbus::EncodeStoredValue(decoded), &again) || again != decoded) {
    __builtin_trap();
  }
  return 0;
}
