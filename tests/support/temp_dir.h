// A fresh, uniquely named folder under the system's temporary folder, for one test.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace velmora::testing {

// Creates <temp>/<prefix>-<random> and returns its path with '/' separators; fails the
// calling test (empty result) if no name can be created.
inline std::string MakeTempDir(const std::string& prefix) {
  std::random_device random;
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  for (int attempt = 0; attempt < 100 && !error; ++attempt) {
    const std::filesystem::path path = base / (prefix + "-" + std::to_string(random()));
    if (std::filesystem::create_directory(path, error)) return path.generic_string();
  }
  return std::string();
}

}  // namespace velmora::testing
