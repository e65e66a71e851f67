// Fuzzes JsonToVariant and prints what it parsed back as JSON, compact and pretty.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/util/fuzz_quiet.h"
#include "nimbus/util/variant_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nimbus::fuzz::SilenceLog();
  const std::string json(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  const nimbus::Variant value = nimbus::JsonToVariant(json.c_str());
  const std::string compact = nimbus::VariantToJson(value, false);
  (void)nimbus::VariantToJson(value, true);
  if (!compact.empty()) (void)nimbus::JsonToVariant(compact.c_str());
  return 0;
}
