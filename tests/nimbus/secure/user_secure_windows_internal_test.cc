// Tests for the Credential Manager back end: chunk layout, interrupted saves, error log.
#include "nimbus/secure/user_secure_windows_internal.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h: the SDK's wincred.h uses its types.
#include <wincred.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "nimbus/log/log.h"
#include "tests/nimbus/secure/held_by_another_thread.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "win32_test_hooks.h"

namespace nimbus::app::secure {
namespace {

namespace fs = std::filesystem;

// Set for the child processes of the two-process tests: the key they work on.
constexpr char kChildKeyEnv[] = "VELMORA_SECURE_CHILD_KEY";
constexpr int kChildSaves = 8;

struct LogLine {
  LogLevel level;
  std::string text;
};

void CaptureLog(LogLevel level, const char* message, void* data) {
  static_cast<std::vector<LogLine>*>(data)->push_back({level, message});
}

std::string Pattern(std::size_t size, char seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i % 23);
  return text;
}

std::string Utf8(const wchar_t* wide) {
  std::string out;
  for (const wchar_t* c = wide; *c != 0; ++c) out.push_back(static_cast<char>(*c));  // ASCII
  return out;
}

class UserSecureWindowsInternalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = velmora::testing::MakeTempDir("secure-test");
    ASSERT_FALSE(folder.empty());
    root_ = folder;
    win32_stub::SetCredentialStoreFolderForTesting((root_ / "store").wstring().c_str());
    saved_level_ = GetLogLevel();
    SetLogLevel(kLogLevelDebug);
    LogSetCallback(CaptureLog, &log_);
  }
  void TearDown() override {
    LogSetCallback(nullptr, nullptr);
    SetLogLevel(saved_level_);
    win32_stub::StopCredentialChangesAfterForTesting(-1);
    win32_stub::SetCredentialStoreFolderForTesting(nullptr);
    fs::remove_all(root_);
  }

  // Every stored credential: name -> blob.
  static std::map<std::string, std::string> Stored() {
    std::map<std::string, std::string> out;
    DWORD count = 0;
    PCREDENTIALW* list = nullptr;
    if (!CredEnumerateW(nullptr, 0, &count, &list)) return out;
    for (DWORD i = 0; i < count; ++i) {
      out[Utf8(list[i]->TargetName)] =
          std::string(reinterpret_cast<const char*>(list[i]->CredentialBlob),
                      list[i]->CredentialBlobSize);
    }
    CredFree(list);
    return out;
  }

  // The credentials `value` should occupy under key "k".
  static std::map<std::string, std::string> ChunksOf(const std::string& value) {
    std::map<std::string, std::string> out;
    for (std::size_t i = 0; i * 2560 < value.size(); ++i) {
      out["app.id.nimbus.auth/k[" + std::to_string(i) + "]"] = value.substr(i * 2560, 2560);
    }
    return out;
  }

  bool Logged(LogLevel level, const std::string& text) const {
    for (const auto& line : log_) {
      if (line.level == level && line.text == text) return true;
    }
    return false;
  }
  bool LoggedAtOrAbove(LogLevel level) const {
    for (const auto& line : log_) {
      if (line.level >= level) return true;
    }
    return false;
  }

  UserSecureWindowsInternal store_{"auth", "app.id"};
  fs::path root_;
  std::vector<LogLine> log_;
  LogLevel saved_level_ = kLogLevelInfo;
};

TEST_F(UserSecureWindowsInternalTest, NamesAndCommentAsLaidOut) {
  EXPECT_EQ(store_.name_space(), "app.id.nimbus.auth");
  EXPECT_EQ(store_.CredentialName("k", 12), "app.id.nimbus.auth/k[12]");
  store_.SaveUserData("k", "v");
  PCREDENTIALW credential = nullptr;
  ASSERT_TRUE(CredReadW(L"app.id.nimbus.auth/k[0]", CRED_TYPE_GENERIC, 0, &credential));
  EXPECT_STREQ(credential->Comment, L"Nimbus auth persistent data for app.id.nimbus.auth/k[0]");
  EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_EQ(credential->Flags, 0u);
  EXPECT_EQ(credential->UserName, nullptr);
  CredFree(credential);
}

TEST_F(UserSecureWindowsInternalTest, SplitsIntoChunksAndLeavesNoStaleOnes) {
  // Each save replaces the last; the store then holds exactly the value's chunks.
  const std::pair<const char*, std::string> saves[] = {
      {"6000 bytes", Pattern(6000, 'a')}, {"shorter", Pattern(3000, 'b')},
      {"one chunk", Pattern(2560, 'c')},  {"just over", Pattern(2561, 'd')},
      {"tiny", "x"},
  };
  for (const auto& [name, value] : saves) {
    SCOPED_TRACE(name);
    store_.SaveUserData("k", value);
    EXPECT_EQ(Stored(), ChunksOf(value));
    EXPECT_EQ(store_.LoadUserData("k"), value);
  }
  store_.SaveUserData("k", Pattern(6000, 'a'));
  const auto stored = Stored();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored.at("app.id.nimbus.auth/k[0]").size(), 2560u);
  EXPECT_EQ(stored.at("app.id.nimbus.auth/k[1]").size(), 2560u);
  EXPECT_EQ(stored.at("app.id.nimbus.auth/k[2]").size(), 880u);

  store_.SaveUserData("k", "");  // an empty value deletes
  EXPECT_TRUE(Stored().empty());
  EXPECT_EQ(store_.LoadUserData("k"), "");
}

TEST_F(UserSecureWindowsInternalTest, ValueOverTheCapIsRefusedAndTheOldOneRemoved) {
  // Kept, the old value would come back at the next start in place of the one refused.
  store_.SaveUserData("k", Pattern(6000, 'o'));
  store_.SaveUserData("k", std::string(UserSecureWindowsInternal::kMaxValueSize + 1, 'x'));
  EXPECT_TRUE(LoggedAtOrAbove(kLogLevelError));
  EXPECT_EQ(store_.LoadUserData("k"), "");
  EXPECT_TRUE(Stored().empty());
}

TEST_F(UserSecureWindowsInternalTest, MissingKeyIsADebugMessageOnly) {
  EXPECT_EQ(store_.LoadUserData("never"), "");
  EXPECT_TRUE(Logged(kLogLevelDebug, "LoadUserData: Credential app.id.nimbus.auth/never[0] not found"));
  EXPECT_FALSE(LoggedAtOrAbove(kLogLevelInfo));
}

TEST_F(UserSecureWindowsInternalTest, InterruptedSaveLeavesOldOrNewValue) {
  const std::pair<std::string, std::string> cases[] = {
      {Pattern(6000, 'a'), Pattern(3000, 'b')},  // shorter after longer
      {Pattern(3000, 'a'), Pattern(6000, 'b')},  // longer after shorter
      {Pattern(5120, 'a'), Pattern(5120, 'b')},  // same chunk count
      {Pattern(100, 'a'), Pattern(200, 'b')},    // one chunk each
  };
  for (const auto& [old_value, new_value] : cases) {
    bool completed = false;
    for (int changes = 0; !completed; ++changes) {
      SCOPED_TRACE(std::to_string(old_value.size()) + " -> " + std::to_string(new_value.size()) +
                   " stopped after " + std::to_string(changes) + " changes");
      ASSERT_LT(changes, 64);
      store_.DeleteAllData();
      store_.SaveUserData("k", old_value);
      ASSERT_EQ(Stored(), ChunksOf(old_value));

      win32_stub::StopCredentialChangesAfterForTesting(changes);
      store_.SaveUserData("k", new_value);
      // A change that was refused means the save was cut short.
      CREDENTIALW probe{};
      probe.Type = CRED_TYPE_GENERIC;
      probe.TargetName = const_cast<LPWSTR>(L"probe");
      probe.Persist = CRED_PERSIST_LOCAL_MACHINE;
      completed = CredWriteW(&probe, 0) != FALSE;
      win32_stub::StopCredentialChangesAfterForTesting(-1);
      if (completed) {
        ASSERT_TRUE(CredDeleteW(L"probe", CRED_TYPE_GENERIC, 0));
      }

      // A fresh back end, as after a restart.
      UserSecureWindowsInternal restarted("auth", "app.id");
      const std::string loaded = restarted.LoadUserData("k");
      EXPECT_TRUE(loaded == old_value || loaded == new_value) << "loaded " << loaded.size();
      if (completed) {
        EXPECT_EQ(loaded, new_value);
        EXPECT_EQ(Stored(), ChunksOf(new_value));
      }
      // The next complete save leaves exactly its own chunks, whatever was left over.
      const std::string third = Pattern(2700, 'z');
      restarted.SaveUserData("k", third);
      EXPECT_EQ(Stored(), ChunksOf(third));
      EXPECT_EQ(restarted.LoadUserData("k"), third);
    }
  }
}

TEST_F(UserSecureWindowsInternalTest, InterruptedDeleteNeverLeavesAPartialValue) {
  const std::string value = Pattern(6000, 'a');
  for (int changes = 0; changes < 4; ++changes) {
    SCOPED_TRACE(changes);
    store_.SaveUserData("k", value);
    win32_stub::StopCredentialChangesAfterForTesting(changes);
    store_.DeleteUserData("k");
    win32_stub::StopCredentialChangesAfterForTesting(-1);
    const std::string loaded = UserSecureWindowsInternal("auth", "app.id").LoadUserData("k");
    EXPECT_TRUE(loaded.empty() || loaded == value);
  }
  store_.DeleteUserData("k");
  EXPECT_TRUE(Stored().empty());
}

TEST_F(UserSecureWindowsInternalTest, DeleteAllRemovesOnlyThisNamespace) {
  UserSecureWindowsInternal other("auth", "other.app");
  store_.SaveUserData("a", Pattern(3000, 'a'));
  store_.SaveUserData("b", "b");
  other.SaveUserData("a", "kept");
  store_.DeleteAllData();
  EXPECT_EQ(Stored(), (std::map<std::string, std::string>{{"other.app.nimbus.auth/a[0]", "kept"}}));
  EXPECT_EQ(other.LoadUserData("a"), "kept");
}

TEST_F(UserSecureWindowsInternalTest, BadNamesFromTheUiSideAreLoggedNotFatal) {
  // Over-long target names and comments are refused with "invalid parameter"; with the
  // default sink an assertion would end the process.
  const std::string long_app(40000, 'a');
  const std::string comment_too_long(300, 'c');
  for (const std::string& app : {long_app, comment_too_long}) {
    SCOPED_TRACE(app.size());
    log_.clear();
    UserSecureWindowsInternal store("auth", app);
    store.SaveUserData("k", "value");
    EXPECT_EQ(store.LoadUserData("k"), "");
    const std::string expected = "SaveUserData: Invalid paremeter for credential " +
                                 store.StagedCredentialName("k", 0);
    EXPECT_TRUE(Logged(kLogLevelError, expected.substr(0, kLogMaxMessageLength)));
    EXPECT_FALSE(LoggedAtOrAbove(kLogLevelAssert));
  }
  // Text that is not UTF-8 cannot name a credential.
  UserSecureWindowsInternal store("auth", "bad\xFF");
  log_.clear();
  store.SaveUserData("k", "value");
  EXPECT_TRUE(LoggedAtOrAbove(kLogLevelError));
  EXPECT_FALSE(LoggedAtOrAbove(kLogLevelAssert));
  EXPECT_TRUE(Stored().empty());
}

// Writes the staged copy of `value` under "k", as a save that has staged it and not yet
// put it in place.
void WriteStagedCopy(const UserSecureWindowsInternal& store, const std::string& value) {
  for (std::size_t i = 0; i * 2560 < value.size(); ++i) {
    const std::string name = store.StagedCredentialName("k", i);
    const std::wstring wide(name.begin(), name.end());  // ASCII
    const std::string chunk = value.substr(i * 2560, 2560);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<LPWSTR>(wide.c_str());
    credential.CredentialBlobSize = static_cast<DWORD>(chunk.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(chunk.data()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
  }
}

TEST_F(UserSecureWindowsInternalTest, WithoutTheLockNothingIsChanged) {
  // Another process is part way through saving "new" over "old" and holds the lock.
  const std::string old_value = Pattern(6000, 'o');
  const std::string new_value = Pattern(4000, 'n');
  store_.SaveUserData("k", old_value);
  store_.SaveUserData("other", "other value");
  WriteStagedCopy(store_, new_value);
  if (HasFatalFailure()) return;
  std::map<std::string, std::string> frozen = Stored();

  UserSecureWindowsInternal impatient("auth", "app.id", std::chrono::milliseconds(20));
  {
    HeldByAnotherThread writer(ValueLock::MutexName("app.id.nimbus.auth", "K"));
    ASSERT_TRUE(writer.held());
    // The whole staged copy is read, and left to its writer.
    EXPECT_EQ(impatient.LoadUserData("k"), new_value);
    EXPECT_EQ(Stored(), frozen);
    EXPECT_TRUE(Logged(kLogLevelWarning,
                       "LoadUserData: The lock of app.id.nimbus.auth/k[0] is still held by another "
                       "process after 20 ms; reading without it"));
    const struct {
      const char* what;
      std::function<void()> change;
      bool other_key_goes;  // not held up by the lock of "k"
    } changes[] = {
        {"save", [&] { impatient.SaveUserData("k", "mine"); }, false},
        {"empty save", [&] { impatient.SaveUserData("k", ""); }, false},
        {"delete", [&] { impatient.DeleteUserData("k"); }, false},
        {"delete all", [&] { impatient.DeleteAllData(); }, true},
    };
    for (const auto& c : changes) {
      SCOPED_TRACE(c.what);
      log_.clear();
      c.change();
      if (c.other_key_goes) frozen.erase("app.id.nimbus.auth/other[0]");
      EXPECT_EQ(Stored(), frozen);
      EXPECT_TRUE(LoggedAtOrAbove(kLogLevelWarning));
    }
  }
  // Once the writer is gone, the next load takes up what it left.
  EXPECT_EQ(impatient.LoadUserData("k"), new_value);
  EXPECT_EQ(Stored(), ChunksOf(new_value));
}

// Run by SavesAndLoadsOfTwoProcessesTakeTurns only: saves two values in turn.
TEST(UserSecureChild, SavesTwoValuesInTurn) {
  const char* key = std::getenv(kChildKeyEnv);
  if (key == nullptr) GTEST_SKIP() << "runs as the child of SavesAndLoadsOfTwoProcessesTakeTurns";
  UserSecureWindowsInternal store("auth", "app.id");
  for (int i = 0; i < kChildSaves; ++i) {
    store.SaveUserData(key, i % 2 == 0 ? Pattern(4000, 'b') : Pattern(7000, 'a'));
  }
}

// Run by ProcessEndingWithTheLockIsTakenUp only: ends while holding the lock.
TEST(UserSecureChild, EndsHoldingTheLock) {
  const char* key = std::getenv(kChildKeyEnv);
  if (key == nullptr) GTEST_SKIP() << "runs as the child of ProcessEndingWithTheLockIsTakenUp";
  HANDLE mutex = CreateMutexW(nullptr, FALSE, ValueLock::MutexName("app.id.nimbus.auth", key).c_str());
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  std::exit(0);  // without releasing it
}

std::vector<std::string> ChildEnvironment(const fs::path& root) {
  return {std::string(kChildKeyEnv) + "=k",
          // The stand-in's store (and mutexes) for the child; Windows has one per user.
          "VELMORA_CREDENTIAL_STORE=" + (root / "store").generic_string()};
}

TEST_F(UserSecureWindowsInternalTest, SavesAndLoadsOfTwoProcessesTakeTurns) {
  const std::string first = Pattern(7000, 'a');
  const std::string second = Pattern(4000, 'b');
  store_.SaveUserData("k", first);
  auto child = velmora::testing::ChildProcess::Start("UserSecureChild.SavesTwoValuesInTurn",
                                                     ChildEnvironment(root_));
  ASSERT_NE(child, nullptr);
  // Two loaders (each its own back end, as two more processes would be) meet the child's
  // writes more often than one; they also take turns with each other.
  std::mutex mutex;
  bool ended = false;
  int loads = 0;
  int mixed = 0;
  const auto load_until_ended = [&] {
    UserSecureWindowsInternal store("auth", "app.id");
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (ended) return;
      }
      const std::string loaded = store.LoadUserData("k");
      std::lock_guard<std::mutex> lock(mutex);
      ++loads;
      if (loaded != first && loaded != second) ++mixed;
    }
  };
  std::thread other_loader(load_until_ended);
  {
    UserSecureWindowsInternal store("auth", "app.id");
    while (!child->Ended()) {
      const std::string loaded = store.LoadUserData("k");
      std::lock_guard<std::mutex> lock(mutex);
      ++loads;
      if (loaded != first && loaded != second) ++mixed;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
  }
  other_loader.join();
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(mixed, 0) << "of " << loads << " loads";
  EXPECT_EQ(store_.LoadUserData("k"), kChildSaves % 2 == 0 ? first : second);
  EXPECT_EQ(Stored(), ChunksOf(kChildSaves % 2 == 0 ? first : second));
}

TEST_F(UserSecureWindowsInternalTest, ProcessEndingWithTheLockIsTakenUp) {
  store_.SaveUserData("k", Pattern(6000, 'o'));
  WriteStagedCopy(store_, Pattern(3000, 'n'));
  if (HasFatalFailure()) return;
  // Windows tells of abandonment through handles open when the owner ended.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, ValueLock::MutexName("app.id.nimbus.auth", "k").c_str());
  ASSERT_NE(mutex, nullptr);
  auto child = velmora::testing::ChildProcess::Start("UserSecureChild.EndsHoldingTheLock",
                                                     ChildEnvironment(root_));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->Wait(), 0);
  // Its staged save is finished: nobody can be writing it any more.
  EXPECT_EQ(store_.LoadUserData("k"), Pattern(3000, 'n'));
  EXPECT_EQ(Stored(), ChunksOf(Pattern(3000, 'n')));
  EXPECT_TRUE(Logged(kLogLevelWarning,
                     "LoadUserData: A process ended holding the lock of app.id.nimbus.auth/k[0]; "
                     "what it left is taken up"));
  CloseHandle(mutex);
}

}  // namespace
}  // namespace nimbus::app::secure
