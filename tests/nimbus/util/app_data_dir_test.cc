// Tests for AppDataDir over the stand-in's known folder and directory calls.
#include "nimbus/util/app_data_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"
#include "win32_test_hooks.h"

namespace nimbus {
namespace {

// Runs AppDataDir with a temporary folder in place of the local application data directory, and
// checks the returned path, the error text and what appears on disk. SetUp redirects the folder;
// TearDown puts back both the folder and the lookup result, because these hooks outlive a single
// test. A failure returns an empty path and sets the error text, whereas an empty base folder
// gives an empty path with no error.
class AppDataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = velmora::testing::MakeTempDir("appdata-test");
    ASSERT_FALSE(base_.empty());
    win32_stub::SetLocalAppDataFolderForTesting(std::filesystem::path(base_).wstring().c_str());
  }
  void TearDown() override {
    win32_stub::SetLocalAppDataFolderForTesting(nullptr);
    win32_stub::SetKnownFolderResultForTesting(S_OK);
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  std::string base_;
};

TEST_F(AppDataDirTest, CreateTwiceGivesSamePath) {
  std::string error;
  const std::string first = AppDataDir("nimbus-heartbeat", true, &error);
  EXPECT_EQ(first, base_ + "/nimbus-heartbeat");
  EXPECT_TRUE(error.empty());
  EXPECT_TRUE(std::filesystem::is_directory(first));
  EXPECT_EQ(AppDataDir("nimbus-heartbeat", true, &error), first);
  EXPECT_TRUE(error.empty());
}

TEST_F(AppDataDirTest, NestedComponentsAndNoCreate) {
  std::string error;
  // Repeated and trailing slashes leave no empty components: "a//b/" becomes a, then b.
  EXPECT_EQ(AppDataDir("a//b/", true, &error), base_ + "/a/b");
  EXPECT_TRUE(std::filesystem::is_directory(base_ + "/a/b"));
  EXPECT_EQ(AppDataDir("x/y", false, &error), base_ + "/x/y");
  // Looks at the first component, not the full path, so a half-created x would be noticed too.
  EXPECT_FALSE(std::filesystem::exists(base_ + "/x"));
}

TEST_F(AppDataDirTest, Errors) {
  struct Case {
    const char* name;
    const char* error;
  };
  const Case cases[] = {
      {nullptr, "AppDataDir failed: no app_name provided"},
      {"", "AppDataDir failed: no app_name provided"},
      {"a\\b", "AppDataDir failed: app_name should not contain backward slashes"},
      {"../escape", "AppDataDir failed: app_name should not contain '.' or '..' components"},
      {"a/./b", "AppDataDir failed: app_name should not contain '.' or '..' components"},
  };
  for (const auto& c : cases) {
    // A bad name is refused with the same text whether or not directories are to be created.
    for (bool create : {false, true}) {
      std::string error;
      EXPECT_EQ(AppDataDir(c.name, create, &error), "");
      EXPECT_EQ(error, c.error);
    }
  }
  // This is where "../escape" would have landed, one level above the temporary folder.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(base_).parent_path() / "escape"));
}

TEST_F(AppDataDirTest, NonDirectoryInTheWay) {
  // The temporary stream closes at the end of the statement, so the file exists before the calls
  // below.
  std::ofstream(base_ + "/file") << "x";
  std::string error;
  EXPECT_EQ(AppDataDir("file", true, &error), "");
  EXPECT_EQ(error, "Could not create directory " + base_ + "/file: non-directory already exists");
  EXPECT_EQ(AppDataDir("file/sub", true, &error), "");
  // The message names the component in the way, not the requested file/sub.
  EXPECT_EQ(error, "Could not create directory " + base_ + "/file: non-directory already exists");
}

TEST_F(AppDataDirTest, MissingBaseFolder) {
  win32_stub::SetLocalAppDataFolderForTesting(L"/nonexistent-appdata-base/deeper");
  std::string error;
  EXPECT_EQ(AppDataDir("app", true, &error), "");
  // The lookup itself fails for a folder that does not exist (HRESULT 0x80070003).
  EXPECT_EQ(error,
            "Failed to find the local application data directory (error code: -2147024893)");
}

TEST_F(AppDataDirTest, KnownFolderFailureAndEmptyFolder) {
  // E_FAIL is 0x80004005, which the message prints as a signed 32-bit number, -2147467259.
  win32_stub::SetKnownFolderResultForTesting(E_FAIL);
  std::string error;
  EXPECT_EQ(AppDataDir("app", true, &error), "");
  EXPECT_EQ(error,
            "Failed to find the local application data directory (error code: -2147467259)");
  win32_stub::SetKnownFolderResultForTesting(S_OK);
  win32_stub::SetLocalAppDataFolderForTesting(L"");
  // Still holds the E_FAIL message; without clearing it the last check could not show that this
  // call reported nothing.
  error.clear();
  EXPECT_EQ(AppDataDir("app", true, &error), "");
  EXPECT_TRUE(error.empty());
}

}  // namespace
}  // namespace nimbus
