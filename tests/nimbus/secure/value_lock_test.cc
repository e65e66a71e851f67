// Tests for the cross-process lock of a stored value: mutex names, waiting, abandonment.
#include "nimbus/secure/value_lock.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h: the SDK's wincred.h uses its types.
#include <wincred.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/nimbus/secure/held_by_another_thread.h"
#include "tests/support/temp_dir.h"
#include "win32_test_hooks.h"

namespace nimbus::app::secure {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class ValueLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = velmora::testing::MakeTempDir("value-lock-test");
    ASSERT_FALSE(folder.empty());
    root_ = folder;
    // Named mutexes of the stand-in live in the credential store folder.
    win32_stub::SetCredentialStoreFolderForTesting((root_ / "store").wstring().c_str());
  }
  void TearDown() override {
    win32_stub::SetCredentialStoreFolderForTesting(nullptr);
    fs::remove_all(root_);
  }

  fs::path root_;
};

TEST_F(ValueLockTest, AnyKeyGivesOneValidFixedLengthName) {
  // CreateMutexW limits a name to MAX_PATH characters, so a key this long works only if the name's
  // length does not depend on the key.
  const std::string long_key(100000, 'k');
  const struct {
    const char* what;
    std::string name_space;
    // A std::string, not a char pointer, so that the embedded NUL case keeps all five bytes.
    std::string key;
  } keys[] = {
      {"plain", "app.nimbus.auth", "main"},
      {"long", "app.nimbus.auth", long_key},
      {"empty", "", ""},
      {"separators and wildcards", "a\\b/c", "..\\*?[0]~"},
      {"embedded NUL", "app", std::string("ma\0in", 5)},
      {"non-ASCII", "app", "\xC3\xA4pp \xF0\x9F\x94\x91"},
      {"not UTF-8", "app", "\xFF\xFE\x80"},
  };
  const std::wstring reference = ValueLock::MutexName("app.nimbus.auth", "main");
  for (const auto& k : keys) {
    SCOPED_TRACE(k.what);
    const std::wstring name = ValueLock::MutexName(k.name_space, k.key);
    EXPECT_EQ(name.size(), reference.size());
    EXPECT_EQ(name.rfind(L"Velmora.SecureValue.", 0), 0u);
    // Windows takes a backslash in a mutex name as the end of a Global or Local prefix and refuses
    // it elsewhere, so one in the namespace or key must not come through.
    EXPECT_EQ(name.find(L'\\'), std::wstring::npos);
    HANDLE handle = CreateMutexW(nullptr, FALSE, name.c_str());
    EXPECT_NE(handle, nullptr) << "error " << GetLastError();
    if (handle != nullptr) {
      EXPECT_TRUE(CloseHandle(handle));
    }
  }
}

TEST_F(ValueLockTest, NamesTheStoreTakesAsOneShareAMutex) {
  const struct {
    const char* what;
    std::string a_space, a_key, b_space, b_key;
    // True where both pairs name the same credentials, whose writers must exclude each other:
    // "x/y" with "z" and "x" with "y/z" both join to x/y/z.
    bool same;
  } pairs[] = {
      {"ASCII case", "App.Nimbus.auth", "Main", "app.nimbus.AUTH", "mAIN", true},
      {"non-ASCII case", "app", "\xC3\x84", "app", "\xC3\xA4", true},  // Ä, ä
      {"same credential names", "x/y", "z", "x", "y/z", true},
      {"other key", "app", "main", "app", "other", false},
      {"other namespace", "app1", "main", "app2", "main", false},
      {"prefix of the other", "app", "mai", "app", "main", false},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(ValueLock::MutexName(p.a_space, p.a_key) == ValueLock::MutexName(p.b_space, p.b_key),
              p.same);
  }
}

TEST_F(ValueLockTest, WaitsBoundedForAnotherHolder) {
  {
    HeldByAnotherThread other(ValueLock::MutexName("app", "Main"));
    ASSERT_TRUE(other.held());
    // Asks in a different letter case from the holder, so the timeout also shows that Acquire
    // treats the two spellings as one value.
    const ValueLock lock = ValueLock::Acquire("APP", "main", milliseconds(50));
    EXPECT_EQ(lock.status(), ValueLock::Status::kTimedOut);
    EXPECT_FALSE(lock.held());
    // Another value is not held up.
    EXPECT_EQ(ValueLock::Acquire("app", "other", milliseconds(0)).status(),
              ValueLock::Status::kHeld);
  }
  const ValueLock lock = ValueLock::Acquire("app", "main", milliseconds(50));
  EXPECT_EQ(lock.status(), ValueLock::Status::kHeld);
  // The owner may take it again (the store's operations nest), and releases it in full.
  {
    const ValueLock again = ValueLock::Acquire("app", "main", milliseconds(0));
    EXPECT_EQ(again.status(), ValueLock::Status::kHeld);
  }
  // Destroying the nested lock must undo only its own acquisition. The outer one still owns the
  // mutex, so a zero wait from another thread times out.
  std::thread([] {
    EXPECT_EQ(ValueLock::Acquire("app", "main", milliseconds(0)).status(),
              ValueLock::Status::kTimedOut);
  }).join();
}

TEST_F(ValueLockTest, ReleasedWhenDestroyedAndAbandonedWhenTheHolderEnds) {
  { const ValueLock lock = ValueLock::Acquire("app", "main", milliseconds(50)); }
  std::thread([] {
    EXPECT_EQ(ValueLock::Acquire("app", "main", milliseconds(0)).status(),
              ValueLock::Status::kHeld);
  }).join();
  // A holder that ends without releasing: the next one is told.
  HANDLE handle = nullptr;
  // The handle outlives the thread on purpose. Closing the last handle destroys the mutex, and the
  // next Acquire would then make a new one and have no abandonment to report.
  std::thread([&handle] {
    handle = CreateMutexW(nullptr, FALSE, ValueLock::MutexName("app", "main").c_str());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0);
  }).join();
  {
    const ValueLock lock = ValueLock::Acquire("app", "main", milliseconds(1000));
    EXPECT_EQ(lock.status(), ValueLock::Status::kHeldAbandoned);
    EXPECT_TRUE(lock.held());
  }
  // A failed ASSERT in the lambda leaves only the lambda, so the handle can still be null here.
  if (handle != nullptr) {
    EXPECT_TRUE(CloseHandle(handle));
  }
}

}  // namespace
}  // namespace nimbus::app::secure
