// Tests for the stand-in's Credential Manager: records, error codes, filters and files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wincred.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's in place, hence the writable string. store_ is
    // named but not created: the first credential call makes the folder. The extra level of root_
    // lets a test look for files beside the store.
    std::string pattern = (fs::temp_directory_path() / "cred-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    store_ = root_ / "store";
    win32_stub::SetCredentialStoreFolderForTesting(store_.wstring().c_str());
  }
  void TearDown() override {
    // These settings belong to the process, not to the fixture, and would carry over into the next
    // test; -1 lifts the limit on changes.
    win32_stub::StopCredentialChangesAfterForTesting(-1);
    win32_stub::SetCredentialStoreFolderForTesting(nullptr);
    fs::remove_all(root_);
  }

  // CREDENTIALW has non-const pointers even for input, hence the casts. Fields not set here, such
  // as UserName, stay null. On FALSE the caller reads the cause from GetLastError.
  static BOOL Write(const std::wstring& target, const std::string& blob,
                    const wchar_t* comment = nullptr) {
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<LPWSTR>(target.c_str());
    credential.Comment = const_cast<LPWSTR>(comment);
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(blob.data()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return CredWriteW(&credential, 0);
  }

  // The blob stored under `target`, or nullopt with the error in *error.
  static std::optional<std::string> Read(const std::wstring& target, DWORD* error = nullptr) {
    // An absent record gives nullopt and a stored empty blob gives "", so callers can tell them
    // apart. The blob lies in memory that CredFree releases, so it is copied out first, with its
    // length taken from CredentialBlobSize.
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      if (error != nullptr) *error = GetLastError();
      return std::nullopt;
    }
    std::string blob(reinterpret_cast<const char*>(credential->CredentialBlob),
                     credential->CredentialBlobSize);
    CredFree(credential);
    return blob;
  }

  static std::set<std::wstring> Enumerate(const wchar_t* filter) {
    // CredEnumerateW reports an empty match as a failure with ERROR_NOT_FOUND; that becomes an
    // empty set, while another error fails the test. One CredFree releases the pointer array and
    // its records together. The set makes results independent of order.
    DWORD count = 0;
    PCREDENTIALW* credentials = nullptr;
    std::set<std::wstring> names;
    if (!CredEnumerateW(filter, 0, &count, &credentials)) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
      return names;
    }
    for (DWORD i = 0; i < count; ++i) names.insert(credentials[i]->TargetName);
    CredFree(credentials);
    return names;
  }

  fs::path root_;
  fs::path store_;
};

TEST_F(CredentialsTest, WritesReadsReplacesAndDeletes) {
  ASSERT_TRUE(Write(L"app/key[0]", "first", L"a comment"));
  PCREDENTIALW credential = nullptr;
  ASSERT_TRUE(CredReadW(L"APP/KEY[0]", CRED_TYPE_GENERIC, 0, &credential));  // case-blind
  // Lookup ignores case, but the name comes back as it was spelt when written.
  EXPECT_STREQ(credential->TargetName, L"app/key[0]");
  EXPECT_STREQ(credential->Comment, L"a comment");
  EXPECT_EQ(credential->UserName, nullptr);
  EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  // FILETIME counts units of 100 ns, so its high half is zero only for about the first 429 s of
  // 1601; a nonzero value shows that the time was filled in.
  EXPECT_NE(credential->LastWritten.dwHighDateTime, 0u);
  CredFree(credential);

  // 2560 bytes is the largest blob accepted; the error table in the next test refuses 2561. The
  // empty blob written after it replaces the content and keeps the record.
  ASSERT_TRUE(Write(L"app/key[0]", std::string(2560, 'x')));
  EXPECT_EQ(Read(L"app/key[0]"), std::string(2560, 'x'));
  ASSERT_TRUE(Write(L"app/key[0]", ""));
  EXPECT_EQ(Read(L"app/key[0]"), "");

  ASSERT_TRUE(CredDeleteW(L"app/key[0]", CRED_TYPE_GENERIC, 0));
  DWORD error = 0;
  EXPECT_FALSE(Read(L"app/key[0]", &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_FOUND));
  EXPECT_FALSE(CredDeleteW(L"app/key[0]", CRED_TYPE_GENERIC, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
}

TEST_F(CredentialsTest, ErrorCodesAsWindowsGivesThem) {
  const std::wstring too_long(CRED_MAX_GENERIC_TARGET_NAME_LENGTH + 1, L'a');
  const std::wstring longest(CRED_MAX_GENERIC_TARGET_NAME_LENGTH, L'a');
  const std::wstring long_comment(CRED_MAX_STRING_LENGTH + 1, L'c');
  // A name of exactly the maximum length is accepted. The record serves again in the "read other
  // type" row: it exists as a generic credential, so ERROR_NOT_FOUND there shows that the type is
  // part of the key.
  EXPECT_TRUE(Write(longest, "ok"));
  EXPECT_EQ(Read(longest), "ok");

  PCREDENTIALW out = nullptr;
  DWORD count = 0;
  PCREDENTIALW* list = nullptr;
  CREDENTIALW bad_flags{};
  bad_flags.Type = CRED_TYPE_GENERIC;
  bad_flags.TargetName = const_cast<LPWSTR>(L"x");
  bad_flags.Persist = CRED_PERSIST_LOCAL_MACHINE;
  bad_flags.Flags = 0x100;
  struct Case {
    const char* name;
    std::function<BOOL()> call;
    DWORD error;
  };
  const Case cases[] = {
      {"long target", [&] { return Write(too_long, "x"); }, ERROR_INVALID_PARAMETER},
      {"blob over 2560", [&] { return Write(L"x", std::string(2561, 'x')); },
       RPC_X_BAD_STUB_DATA},
      {"empty target", [&] { return Write(L"", "x"); }, ERROR_INVALID_PARAMETER},
      {"long comment", [&] { return Write(L"x", "x", long_comment.c_str()); },
       ERROR_INVALID_PARAMETER},
      {"null record", [&] { return CredWriteW(nullptr, 0); }, ERROR_INVALID_PARAMETER},
      {"record flags", [&] { return CredWriteW(&bad_flags, 0); }, ERROR_INVALID_FLAGS},
      {"write flags", [&] { return CredWriteW(&bad_flags, 0x10); }, ERROR_INVALID_FLAGS},
      {"read long target",
       [&] { return CredReadW(too_long.c_str(), CRED_TYPE_GENERIC, 0, &out); },
       ERROR_INVALID_PARAMETER},
      {"read flags", [&] { return CredReadW(L"x", CRED_TYPE_GENERIC, 4, &out); },
       ERROR_INVALID_FLAGS},
      {"read bad type", [&] { return CredReadW(L"x", 99, 0, &out); }, ERROR_INVALID_PARAMETER},
      {"read other type",
       [&] { return CredReadW(longest.c_str(), CRED_TYPE_DOMAIN_PASSWORD, 0, &out); },
       ERROR_NOT_FOUND},
      {"delete flags", [&] { return CredDeleteW(L"x", CRED_TYPE_GENERIC, 2); },
       ERROR_INVALID_FLAGS},
      {"enumerate flags", [&] { return CredEnumerateW(nullptr, 8, &count, &list); },
       ERROR_INVALID_FLAGS},
      {"enumerate all with filter",
       [&] { return CredEnumerateW(L"x*", CRED_ENUMERATE_ALL_CREDENTIALS, &count, &list); },
       ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared first, so that a call that fails without setting a code cannot pass on the one left
    // by the row before. The calls are lambdas for the same reason: they run here, not while the
    // table is built.
    SetLastError(0);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(CredentialsTest, EnumerateFiltersByTrailingStar) {
  for (const wchar_t* name : {L"ns.auth/a[0]", L"ns.auth/a[1]", L"NS.AUTH/b[0]",
                              L"ns.authx/a[0]", L"other/a[0]"}) {
    ASSERT_TRUE(Write(name, "v"));
  }
  // The slash belongs to the prefix, so ns.authx/a[0] is left out, while NS.AUTH/b[0] matches
  // because case is ignored. Without a star the filter has to equal the whole name.
  EXPECT_EQ(Enumerate(L"ns.auth/*"),
            (std::set<std::wstring>{L"ns.auth/a[0]", L"ns.auth/a[1]", L"NS.AUTH/b[0]"}));
  EXPECT_EQ(Enumerate(L"ns.auth/a[1]"), (std::set<std::wstring>{L"ns.auth/a[1]"}));
  EXPECT_EQ(Enumerate(nullptr).size(), 5u);
  EXPECT_TRUE(Enumerate(L"nothing*").empty());
}

TEST_F(CredentialsTest, FilesAreOwnerOnlyAndNamesCannotEscape) {
  // Names that would act as paths or wildcards, or that hold control characters, a lone surrogate
  // or a code point above 0xFFFF; the last one needs a 32-bit wchar_t.
  const std::wstring hostile[] = {
      L"../../escape", L"/etc/passwd", L"a\\..\\..\\b", L".", L"..", L"*", L"name\nwith\tcontrol",
      std::wstring{L'k', wchar_t(0xD800), L'x'}, std::wstring{wchar_t(0x1F600)}};
  for (const auto& name : hostile) ASSERT_TRUE(Write(name, "secret"));
  for (const auto& name : hostile) EXPECT_EQ(Read(name), "secret");
  // The blobs are all equal, so this count and the file count below are what would show two names
  // sharing one record.
  EXPECT_EQ(Enumerate(nullptr).size(), std::size(hostile));

  struct stat info {};
  ASSERT_EQ(::stat(store_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(store_)) {
    ++files;
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
    EXPECT_EQ(entry.path().extension(), ".cred");  // no temporary files left
  }
  EXPECT_EQ(files, std::size(hostile));
  // Nothing was written beside the store.
  std::size_t outside = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (entry.path().parent_path() != store_ && entry.path() != store_) ++outside;
  }
  EXPECT_EQ(outside, 0u);
}

TEST_F(CredentialsTest, TemporaryFilesOfEndedWritersAreRemoved) {
  // Writers killed mid-write leave their temporary files, credentials in them.
  const pid_t ended = ::fork();
  // A child that ends at once and has been waited for yields a process id that no longer belongs
  // to a running process.
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  fs::create_directories(store_);
  // The number after ".tmp-" is the writer's process id, and it decides the file's fate: an ended
  // writer's file goes, this process's own goes since it has no write under way, and the parent's
  // stays because the parent is alive.
  const fs::path of_ended = store_ / (".tmp-" + std::to_string(ended) + "-3");
  const fs::path of_ours = store_ / (".tmp-" + std::to_string(::getpid()) + "-99");
  const fs::path of_live = store_ / (".tmp-" + std::to_string(::getppid()) + "-0");
  const fs::path other = store_ / ".tmp-notes";
  for (const fs::path& path : {of_ended, of_ours, of_live, other}) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("refresh-token", file);
    std::fclose(file);
  }

  EXPECT_EQ(Read(L"nobody"), std::nullopt);  // any call opens the store
  EXPECT_FALSE(fs::exists(of_ended));
  EXPECT_FALSE(fs::exists(of_ours));
  // A live process may still be writing its own; a name of another form is no temporary.
  EXPECT_TRUE(fs::exists(of_live));
  EXPECT_TRUE(fs::exists(other));
  ASSERT_TRUE(Write(L"k", "v"));
  EXPECT_EQ(Read(L"k"), "v");
  EXPECT_TRUE(fs::exists(of_live));
}

TEST_F(CredentialsTest, LooseStoreFolderIsTightened) {
  fs::create_directories(store_);
  // Set explicitly, because the mode that create_directories gives depends on the umask.
  ASSERT_EQ(::chmod(store_.c_str(), 0755), 0);
  ASSERT_TRUE(Write(L"k", "v"));
  struct stat info {};
  ASSERT_EQ(::stat(store_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(CredentialsTest, StoreFolderComesFromEnvironmentOrKnownFolder) {
  // The override from SetUp has to go first, or the environment variable and the known folder
  // would not be consulted.
  win32_stub::SetCredentialStoreFolderForTesting(nullptr);
  const fs::path env_store = root_ / "env";
  ASSERT_EQ(::setenv("VELMORA_CREDENTIAL_STORE", env_store.c_str(), 1), 0);
  ASSERT_TRUE(Write(L"k", "env"));
  EXPECT_TRUE(fs::is_directory(env_store));

  ASSERT_EQ(::unsetenv("VELMORA_CREDENTIAL_STORE"), 0);
  const fs::path data = root_ / "data";
  fs::create_directories(data);
  win32_stub::SetLocalAppDataFolderForTesting(data.wstring().c_str());
  DWORD error = 0;
  EXPECT_FALSE(Read(L"k", &error));  // a different store
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_FOUND));
  ASSERT_TRUE(Write(L"k", "known"));
  EXPECT_TRUE(fs::is_directory(data / "velmora-credentials"));

  // With the variable unset and the known-folder lookup failing, there is no place for a store,
  // which surfaces as ERROR_NO_SUCH_LOGON_SESSION.
  win32_stub::SetKnownFolderResultForTesting(E_FAIL);
  EXPECT_FALSE(Write(L"k", "x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_LOGON_SESSION));
  // TearDown does not reset these two, so the test does.
  win32_stub::SetKnownFolderResultForTesting(S_OK);
  win32_stub::SetLocalAppDataFolderForTesting(nullptr);
}

TEST_F(CredentialsTest, PersistsAcrossProcesses) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child inherits the store folder through fork and reports only by its exit code. _exit
  // keeps it from returning into the test framework, whose TearDown would delete the store before
  // the parent reads it.
  if (child == 0) _exit(Write(L"shared[0]", "from child") ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(L"shared[0]"), "from child");
}

TEST_F(CredentialsTest, StopSeamFailsLaterChangesAndLeavesStoreAlone) {
  ASSERT_TRUE(Write(L"a", "old"));
  // One more change is allowed: writing "new" uses it up, so the next write and the delete both
  // fail.
  win32_stub::StopCredentialChangesAfterForTesting(1);
  EXPECT_TRUE(Write(L"a", "new"));
  EXPECT_FALSE(Write(L"b", "never"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_LOGON_SESSION));
  EXPECT_FALSE(CredDeleteW(L"a", CRED_TYPE_GENERIC, 0));
  EXPECT_EQ(Read(L"a"), "new");  // reads still work
  EXPECT_FALSE(Read(L"b"));
  win32_stub::StopCredentialChangesAfterForTesting(-1);
  EXPECT_TRUE(CredDeleteW(L"a", CRED_TYPE_GENERIC, 0));
}

}  // namespace
