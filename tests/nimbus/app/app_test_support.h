// Test helpers for apps: a fresh working directory and data folder per test, config texts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "nimbus/app/app_options.h"
#include "tests/support/temp_dir.h"
#include "win32_test_hooks.h"

namespace nimbus::testing {

// Changes into a fresh temporary folder (also used as the local data folder) and back.
// Tests of this binary run one at a time, so the process-wide working directory is theirs.
class TempWorkingDirectory {
 public:
  TempWorkingDirectory() {
    old_ = std::filesystem::current_path();
    path_ = velmora::testing::MakeTempDir("nimbus-app");
    EXPECT_FALSE(path_.empty());
    std::filesystem::current_path(path_);
    win32_stub::SetLocalAppDataFolderForTesting(std::filesystem::path(path_).wstring().c_str());
  }
  ~TempWorkingDirectory() {
    win32_stub::SetLocalAppDataFolderForTesting(nullptr);
    std::filesystem::current_path(old_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempWorkingDirectory(const TempWorkingDirectory&) = delete;
  TempWorkingDirectory& operator=(const TempWorkingDirectory&) = delete;

  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ + "/" + name, std::ios::binary | std::ios::trunc) << content;
  }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path old_;
  std::string path_;
};

// A config text with one qualifying client.
inline std::string ConfigJson(const std::string& project_id = "file-project",
                              const std::string& api_key = "file-key",
                              const std::string& app_id = "1:file:app") {
  return R"({
  "project_info": {
    "project_number": "123456",
    "nimbus_url": "https://db.example",
    "project_id": ")" + project_id + R"(",
    "storage_bucket": "bucket.example",
    "unknown_field": [1, 2, {"x": null}]
  },
  "client": [{
    "client_info": {
      "mobilesdk_app_id": ")" + app_id + R"(",
      "native_client_info": {"package_name": "file.pkg"}
    },
    "oauth_client": [{"client_id": "cid", "client_type": 3}],
    "api_key": [{"current_key": ")" + api_key + R"("}],
    "services": {"analytics_service": {"status": 1, "analytics_property": {"tracking_id": "UA-1"}}}
  }],
  "configuration_version": "1"
})";
}

inline AppOptions FullOptions() {
  AppOptions options;
  options.set_package_name("my.pkg");
  options.set_api_key("key");
  options.set_app_id("1:app");
  options.set_project_id("project");
  return options;
}

}  // namespace nimbus::testing
