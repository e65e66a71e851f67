// Test helpers for the heartbeat: a settable date, a temporary data folder, gunzip.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "nimbus/heartbeat/date_provider.h"
#include "tests/support/temp_dir.h"
#include "win32_test_hooks.h"

namespace nimbus::heartbeat::testing {

// Gives heartbeat tests control over their surroundings: the current date, the data folder and the
// compressed payload. The date sits behind a mutex, so a test can change it while another thread
// reads it. The folder is redirected for the lifetime of one object, which therefore has to
// outlive the code that uses the folder.
class FakeDateProvider : public DateProvider {
 public:
  explicit FakeDateProvider(std::string date) : date_(std::move(date)) {}
  std::string GetDate() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return date_;
  }
  void SetDate(std::string date) {
    std::lock_guard<std::mutex> lock(mutex_);
    date_ = std::move(date);
  }

 private:
  mutable std::mutex mutex_;
  std::string date_;
};

// A fresh folder that stands in for the local application-data folder.
class TempDataFolder {
 public:
  TempDataFolder() {
    path_ = velmora::testing::MakeTempDir("nimbus-data");
    // EXPECT is used because a fatal ASSERT returns from the function and does not compile in a
    // constructor.
    EXPECT_FALSE(path_.empty());
    win32_stub::SetLocalAppDataFolderForTesting(std::filesystem::path(path_).wstring().c_str());
  }
  ~TempDataFolder() {
    win32_stub::SetLocalAppDataFolderForTesting(nullptr);
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would delete the same folder a second time and end the redirection early.
  TempDataFolder(const TempDataFolder&) = delete;
  TempDataFolder& operator=(const TempDataFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string Gunzip(const std::string& data) {
  z_stream stream{};
  // 15 selects the largest window, and adding 16 makes zlib accept only the gzip format.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out(1 << 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // Everything is inflated in one call, so output above 65536 bytes does not reach Z_STREAM_END
  // and fails here.
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

}  // namespace nimbus::heartbeat::testing
