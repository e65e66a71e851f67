// Fuzzes the config loader on a buffer (the part after the bounded file read).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/util/fuzz_quiet.h"
#include "nimbus/app/app_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nimbus::fuzz::SilenceLog();
  const std::string config(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  std::unique_ptr<nimbus::AppOptions> options(nimbus::AppOptions::LoadFromJsonConfig(config.c_str()));
  nimbus::AppOptions existing;
  (void)nimbus::AppOptions::LoadFromJsonConfig(config.c_str(), &existing);
  return 0;
}
