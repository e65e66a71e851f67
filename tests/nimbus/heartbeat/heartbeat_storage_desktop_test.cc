// Tests for the heartbeat file: location, name sanitising, layout, limits, bad files.
#include "nimbus/heartbeat/heartbeat_storage_desktop.h"

#include <gtest/gtest.h>

#include <fstream>

#include "file_size_limit.h"
#include "tests/nimbus/heartbeat/heartbeat_test_support.h"
#include "tests/support/log_capture.h"

namespace nimbus::heartbeat {
namespace {

using nimbus::testing::LogCapture;
using testing::TempDataFolder;

// Exercises the on-disk heartbeat record through real files. A test first creates a TempDataFolder
// and then a HeartbeatStorageDesktop, in that order, because the storage settles its path while it
// is being constructed. Tests then write through the storage, or damage the file directly at
// storage.path(), and judge the result by the return value, the record read back and the captured
// log.
std::shared_ptr<const LoggerBase> TestLogger() {
  return std::make_shared<Logger>(&SystemLogger::Get(), kLogLevelVerbose);
}

TEST(HeartbeatStorageTest, SanitizesIdentity) {
  // Characters are dropped, not replaced, so the two dots vanish and "my.pkg" closes up to
  // "mypkg", while underscores stay.
  EXPECT_EQ(HeartbeatStorageDesktop::SanitizeIdentity("my.pkg.__NIMAPP_DEFAULT"),
            "mypkg__NIMAPP_DEFAULT");
  // The two expected literals join into "abcdefghijklmno p": each punctuation mark between the
  // letters is gone, but the space survives.
  EXPECT_EQ(HeartbeatStorageDesktop::SanitizeIdentity("a/b\\c?d%e*f:g|h\"i<j>k.l,m;n=o p"),
            "abcdefghijklmn" "o p");
  // With dots and slashes removed, no parent-folder step remains in the file name.
  EXPECT_EQ(HeartbeatStorageDesktop::SanitizeIdentity("../../etc"), "etc");
}

TEST(HeartbeatStorageTest, LocationAndRoundTrip) {
  TempDataFolder folder;
  HeartbeatStorageDesktop storage("my.pkg.__NIMAPP_DEFAULT", TestLogger());
  EXPECT_EQ(storage.path(), folder.path() + "/nimbus-heartbeat/heartbeats-mypkg__NIMAPP_DEFAULT");
  ASSERT_TRUE(std::filesystem::exists(storage.path()));  // created empty
  StoredHeartbeats read;
  ASSERT_TRUE(storage.ReadHeartbeats(&read));  // an empty file is an empty record
  EXPECT_EQ(read, StoredHeartbeats());

  StoredHeartbeats written;
  written.last_logged_date = "2024-05-31";
  // The two lists differ in length and the keys are added out of alphabetical order, so the
  // comparison covers more than one simple entry.
  written.heartbeats["b-agent"] = {"2024-05-30", "2024-05-31"};
  written.heartbeats["a-agent"] = {"2024-01-01"};
  ASSERT_TRUE(storage.WriteHeartbeats(written));
  ASSERT_TRUE(storage.ReadHeartbeats(&read));
  EXPECT_EQ(read, written);

  // A second storage on the same identity sees it, as another process would.
  HeartbeatStorageDesktop other("my.pkg.__NIMAPP_DEFAULT", TestLogger());
  ASSERT_TRUE(other.ReadHeartbeats(&read));
  EXPECT_EQ(read, written);
}

TEST(HeartbeatStorageTest, CorruptAndOversizedFiles) {
  TempDataFolder folder;
  HeartbeatStorageDesktop storage("pkg.app", TestLogger());
  // The sizes run from three bytes up to exactly kMaxFileSize. The case with zero bytes passes its
  // length of 8 explicitly, since a plain C string would end at the first zero and leave one byte.
  const std::string garbage_cases[] = {"abc", "abcd", std::string(64, '\xff'),
                                       std::string("\x08\x00\x00\x00\x00\x00\x00\x00", 8),
                                       std::string(HeartbeatStorageDesktop::kMaxFileSize, 'z')};
  for (const std::string& garbage : garbage_cases) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the read opens it.
    std::ofstream(storage.path(), std::ios::binary | std::ios::trunc) << garbage;
    StoredHeartbeats read;
    // A leftover value proves that reading a corrupt file resets the output record and does not
    // merely leave it alone.
    read.last_logged_date = "stale";
    EXPECT_TRUE(storage.ReadHeartbeats(&read)) << garbage.size();
    EXPECT_EQ(read, StoredHeartbeats()) << garbage.size();
  }

  // One byte more than the largest case above, which was still read: the limit itself is allowed,
  // and going past it is a failure, not an empty record.
  std::ofstream(storage.path(), std::ios::binary | std::ios::trunc)
      << std::string(HeartbeatStorageDesktop::kMaxFileSize + 1, 'z');
  LogCapture capture;
  StoredHeartbeats read;
  EXPECT_FALSE(storage.ReadHeartbeats(&read));
  EXPECT_TRUE(capture.Contains(kLogLevelError, "'" + storage.path() + "' is too large to read."));
}

using velmora::testing::FileSizeLimit;

TEST(HeartbeatStorageTest, WriteFailingPartwayKeepsTheStoredDates) {
  TempDataFolder folder;
  HeartbeatStorageDesktop storage("pkg.app", TestLogger());
  StoredHeartbeats stored;
  stored.last_logged_date = "2024-05-31";
  stored.heartbeats["agent"] = {"2024-05-31"};
  ASSERT_TRUE(storage.WriteHeartbeats(stored));
  const auto stored_size = std::filesystem::file_size(storage.path());

  StoredHeartbeats larger = stored;
  // The thirty dates alone add 291 characters (9 of 9 and 21 of 10), far beyond the 16 spare bytes
  // granted below.
  for (int day = 1; day <= 30; ++day) larger.heartbeats["another-agent"].push_back("2024-06-" + std::to_string(day));
  {
    // The limit lives only inside these braces, so the last write of the test runs without it.
    FileSizeLimit limit(stored_size + 16);
    EXPECT_FALSE(storage.WriteHeartbeats(larger));
  }
  StoredHeartbeats read;
  ASSERT_TRUE(storage.ReadHeartbeats(&read));
  EXPECT_EQ(read, stored);
  // Nothing is left beside the file.
  const auto directory = std::filesystem::path(storage.path()).parent_path();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator()), 1);

  // The same record now goes through, so the earlier failure came from the limit and did not leave
  // the storage unusable.
  ASSERT_TRUE(storage.WriteHeartbeats(larger));
  ASSERT_TRUE(storage.ReadHeartbeats(&read));
  EXPECT_EQ(read, larger);
}

TEST(HeartbeatStorageTest, UnopenableFileAndMissingFolder) {
  LogCapture capture;
  {
    TempDataFolder folder;
    HeartbeatStorageDesktop storage("pkg.app", TestLogger());
    // The constructor has already created the file, so it must go before a directory can take its
    // name.
    std::filesystem::remove(storage.path());
    std::filesystem::create_directory(storage.path());  // a directory where the file should be
    StoredHeartbeats read;
    EXPECT_FALSE(storage.WriteHeartbeats(read));
    EXPECT_TRUE(capture.Contains(kLogLevelError,
                                 "Unable to open '" + storage.path() + "' for writing."));
  }
  {
    TempDataFolder folder;
    // Spelled out by hand because no storage exists yet to ask: "pkg.app" is sanitised to
    // "pkgapp".
    const std::string dir = folder.path() + "/nimbus-heartbeat/heartbeats-pkgapp";
    std::filesystem::create_directories(dir);  // a directory where the file should be
    capture.Clear();
    HeartbeatStorageDesktop storage("pkg.app", TestLogger());
    EXPECT_TRUE(capture.Contains(kLogLevelError, "Unable to open '" + dir + "'."));
  }
  win32_stub::SetKnownFolderResultForTesting(E_FAIL);
  capture.Clear();
  // The folder lookup happens in this constructor, so the stub can be reset right after it; the
  // calls below still work with the empty path. E_FAIL is 0x80004005, which is -2147467259 as a
  // signed 32-bit number.
  HeartbeatStorageDesktop storage("pkg.app", TestLogger());
  win32_stub::SetKnownFolderResultForTesting(S_OK);
  EXPECT_TRUE(capture.Contains(
      kLogLevelError,
      "Failed to find the local application data directory (error code: -2147467259)"));
  EXPECT_EQ(storage.path(), "");
  StoredHeartbeats read;
  EXPECT_FALSE(storage.ReadHeartbeats(&read));
  EXPECT_TRUE(capture.Contains(kLogLevelError, "Unable to open '' for reading."));
  EXPECT_FALSE(storage.WriteHeartbeats(read));
}

}  // namespace
}  // namespace nimbus::heartbeat
