// Win32 behaviours the components rely on, checked through public calls only: against the
// stand-in on Linux and against the system (Wine) in the Windows build.
#include <windows.h>
#include <shellapi.h>
// After windows.h: the SDK's wincred.h uses its types.
#include <wincred.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"
#include "win32_test_hooks.h"

namespace {

// --- Command-line splitting -------------------------------------------------------------

struct SplitCase {
  // The raw command line, program element first, with the exact elements the split must give, also
  // starting with the program.
  const wchar_t* line;
  std::vector<std::wstring> args;
};

// Copies the split line into strings, so callers have nothing to free. A null result becomes the
// single entry "<null>", which matches no expected list and shows up in the failure text.
std::vector<std::wstring> Split(const wchar_t* line) {
  int count = -1;
  LPWSTR* argv = CommandLineToArgvW(line, &count);
  if (argv == nullptr) return {L"<null>"};
  // The strings are copied before LocalFree: the pointer array and the text it points to are one
  // allocation, released together.
  std::vector<std::wstring> args(argv, argv + count);
  EXPECT_EQ(argv[count], nullptr) << "the array ends with a null pointer";
  EXPECT_EQ(LocalFree(argv), nullptr);
  return args;
}

// The rows up to the unclosed quote start with a plain "p", so they test the arguments; the later
// rows test the program element. For example, a, three backslashes, a quote and b is the 2n+1 case
// with n = 1: one backslash, a literal quote, then b. In the row starting with "p q" in quotes,
// the closing quote ends the program element even without a blank, so r becomes an argument of its
// own.
TEST(CommandLineConformance, SplitsLikeWindows) {
  const SplitCase cases[] = {
      {L"p a b", {L"p", L"a", L"b"}},
      {L"p\ta  \t b\t", {L"p", L"a", L"b"}},
      {L"p \"a b\" c", {L"p", L"a b", L"c"}},
      {L"p a\"b c\"d e", {L"p", L"ab cd", L"e"}},
      {L"p \"\" b", {L"p", L"", L"b"}},
      {L"p \"\"", {L"p", L""}},
      {L"p a\\\\b", {L"p", L"a\\\\b"}},
      {L"p a\\\\\"b c\"", {L"p", L"a\\b c"}},    // 2n backslashes + quote: n, quote groups
      {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},      // 2n+1: n and a literal quote
      {L"p \\\"a\\\"", {L"p", L"\"a\""}},
      {L"p \"a\\\\\"", {L"p", L"a\\"}},          // trailing backslashes inside quotes
      {L"p a\\ b\\\\", {L"p", L"a\\", L"b\\\\"}},  // trailing backslashes, no quote: literal
      {L"p \"a b", {L"p", L"a b"}},              // an unclosed quote runs to the end
      // The program element: up to the next quote when quoted, else to the next blank, with
      // backslashes taken literally.
      {L"\"C:\\a b\\p.exe\" x", {L"C:\\a b\\p.exe", L"x"}},
      {L"C:\\a\\\"p x", {L"C:\\a\\\"p", L"x"}},
      {L"\"C:\\a\\\\\" x", {L"C:\\a\\\\", L"x"}},
      {L"\"p q\"r s", {L"p q", L"r", L"s"}},
      {L"\"\" x", {L"", L"x"}},
      {L" x y", {L"", L"x", L"y"}},
  };
  for (const SplitCase& c : cases) {
    // The path conversion is there to print the wide line as narrow text.
    EXPECT_EQ(Split(c.line), c.args) << "line: " << std::filesystem::path(c.line).string();
  }
}

// Two quotes inside a quoted run give one literal quote and end the run (the C runtime since
// 2008 keeps the run open; this call does not).
TEST(CommandLineConformance, DoubledQuoteInsideQuotes) {
  // Second row traced: the first quote opens a run, the next two give a literal quote and close
  // it, so the blank after b ends the argument a"b. The quote after c then opens a new run that is
  // never closed, giving "c d". Were the run kept open, the result would be a"b c and d.
  const SplitCase cases[] = {
      {L"p \"a\"\"b\"", {L"p", L"a\"b"}},
      {L"p \"a\"\"b c\" d", {L"p", L"a\"b", L"c d"}},
      {L"p \"\"\"a\"", {L"p", L"\"a"}},
      {L"p \"\"\"\" a", {L"p", L"\" a"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(Split(c.line), c.args) << "line: " << std::filesystem::path(c.line).string();
  }
}

// An empty line still yields one element, never an empty array. Only its .exe extension is
// checked, as the path depends on where the test program lies.
TEST(CommandLineConformance, EmptyLineGivesTheExecutablePath) {
  const std::vector<std::wstring> args = Split(L"");
  ASSERT_EQ(args.size(), 1u);
  EXPECT_FALSE(args[0].empty());
  EXPECT_EQ(std::filesystem::path(args[0]).extension(), ".exe");
}

// --- Error codes ------------------------------------------------------------------------

class FilesConformance : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, but TearDown still runs, then with an
  // empty root_.
  void SetUp() override {
    const std::string made = velmora::testing::MakeTempDir("win32-conformance");
    ASSERT_FALSE(made.empty());
    root_ = made;
  }
  void TearDown() override {
    // The error_code overload does not throw, so a file that cannot be removed does not fail the
    // test.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // Returns a temporary string. Taking c_str() from it inside a call's argument list is fine, as
  // it lives until that full expression ends; the pointer must not be kept longer.
  std::wstring Path(const wchar_t* relative) const { return (root_ / relative).wstring(); }

  std::filesystem::path root_;
};

// The folder "made" and the file "file" are created first because the rows refer to them. The rows
// separate a missing last element (file not found) from a missing or unusable folder before it
// (path not found).
TEST_F(FilesConformance, DirectoryAndAttributeErrors) {
  ASSERT_TRUE(CreateDirectoryW(Path(L"made").c_str(), nullptr));
  std::FILE* file = std::fopen((root_ / "file").string().c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  struct Case {
    const wchar_t* what;
    bool create;  // CreateDirectoryW, else GetFileAttributesW
    const wchar_t* relative;
    DWORD error;
  };
  const Case cases[] = {
      {L"existing folder", true, L"made", ERROR_ALREADY_EXISTS},
      {L"existing file", true, L"file", ERROR_ALREADY_EXISTS},
      {L"missing parent", true, L"missing/inner", ERROR_PATH_NOT_FOUND},
      {L"missing file", false, L"missing", ERROR_FILE_NOT_FOUND},
      {L"missing file in a folder", false, L"made/missing", ERROR_FILE_NOT_FOUND},
      {L"missing folder in the path", false, L"missing/inner", ERROR_PATH_NOT_FOUND},
      {L"file used as a folder", false, L"file/inner", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::filesystem::path(c.what).string());
    // Clears the code left by the previous row, so a call that fails without setting an error
    // cannot pass on a stale one.
    SetLastError(0);
    if (c.create) {
      EXPECT_FALSE(CreateDirectoryW(Path(c.relative).c_str(), nullptr));
    } else {
      EXPECT_EQ(GetFileAttributesW(Path(c.relative).c_str()), INVALID_FILE_ATTRIBUTES);
    }
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Masked, because a folder may carry other attribute bits as well.
  EXPECT_EQ(GetFileAttributesW(Path(L"made").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

// Sizes are in wide units and include the NUL. The three bytes of "a\xc3\xa9" become two units
// plus the NUL, 3 in all; the four-byte sequence becomes a surrogate pair plus the NUL, also 3. In
// the last row the bad byte turns into U+FFFD, so a, U+FFFD, b and the NUL make 4.
TEST(TextConformance, Utf8ToWide) {
  struct Case {
    const char* what;
    std::string input;
    DWORD flags;
    int out_size;  // 0 asks for the size
    int result;    // 0: fails with `error`
    DWORD error;
    // Rows that expect a NUL build this with an explicit length, since construction from a bare
    // literal would stop at the NUL and drop it.
    std::wstring output;
  };
  const Case cases[] = {
      {"size, -1 counts the NUL", "a\xc3\xa9", 0, 0, 3, 0, L""},
      {"converts with the NUL", "a\xc3\xa9", 0, 3, 3, 0, std::wstring(L"a\u00e9\0", 3)},
      {"surrogate pair", "\xf0\x9f\x98\x80", 0, 0, 3, 0, L""},
      {"buffer one short", "a\xc3\xa9", 0, 2, 0, ERROR_INSUFFICIENT_BUFFER, L""},
      {"invalid byte, strict", "a\xff", MB_ERR_INVALID_CHARS, 0, 0, ERROR_NO_UNICODE_TRANSLATION, L""},
      {"truncated, strict", "a\xc3", MB_ERR_INVALID_CHARS, 0, 0, ERROR_NO_UNICODE_TRANSLATION, L""},
      {"encoded surrogate, strict", "\xed\xa0\x80", MB_ERR_INVALID_CHARS, 0, 0,
       ERROR_NO_UNICODE_TRANSLATION, L""},
      {"invalid byte, replaced", "a\xff" "b", 0, 4, 4, 0, std::wstring(L"a\ufffd" L"b\0", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The '#' filler shows up in the comparison if the call reports more units than it wrote, for
    // instance by counting a NUL it never stored.
    std::vector<wchar_t> out(16, L'#');
    SetLastError(0);
    // A row with out_size 0 passes a null buffer and only asks for the size. The -1 length makes
    // the call read up to the NUL that c_str() guarantees.
    const int got = MultiByteToWideChar(CP_UTF8, c.flags, c.input.c_str(), -1,
                                        c.out_size > 0 ? out.data() : nullptr, c.out_size);
    EXPECT_EQ(got, c.result);
    if (c.result == 0) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    // Size queries and failures have no converted text to compare.
    if (c.out_size > 0 && c.result > 0) {
      EXPECT_EQ(std::wstring(out.data(), got), c.output);
    }
  }
  // An explicit length does not include a NUL the text does not hold.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", 2, nullptr, 0), 2);
}

// Sizes here are in bytes. U+00E9 takes two, so with the 'a' and the NUL the first rows need 4,
// and a buffer of 3 is refused. The surrogate pair becomes one four-byte sequence plus the NUL, 5.
// A lone surrogate, when not strict, becomes the three bytes of U+FFFD: 1 + 3 + 1 = 5.
TEST(TextConformance, WideToUtf8) {
  struct Case {
    const char* what;
    std::vector<wchar_t> input;  // NUL-terminated
    DWORD flags;
    int out_size;
    int result;
    DWORD error;
    std::string output;
  };
  const Case cases[] = {
      {"size, -1 counts the NUL", {L'a', 0xE9, 0}, 0, 0, 4, 0, ""},
      {"converts with the NUL", {L'a', 0xE9, 0}, 0, 4, 4, 0, std::string("a\xc3\xa9\0", 4)},
      {"surrogate pair", {0xD83D, 0xDE00, 0}, 0, 0, 5, 0, ""},
      {"buffer one short", {L'a', 0xE9, 0}, 0, 3, 0, ERROR_INSUFFICIENT_BUFFER, ""},
      {"lone high surrogate, strict", {L'a', 0xD83D, 0}, WC_ERR_INVALID_CHARS, 0, 0,
       ERROR_NO_UNICODE_TRANSLATION, ""},
      {"lone low surrogate, strict", {0xDE00, L'a', 0}, WC_ERR_INVALID_CHARS, 0, 0,
       ERROR_NO_UNICODE_TRANSLATION, ""},
      {"lone surrogate, replaced", {L'a', 0xD83D, 0}, 0, 8, 5, 0, std::string("a\xef\xbf\xbd\0", 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> out(16, '#');
    SetLastError(0);
    // The last two arguments must be null for CP_UTF8; Windows refuses a default character with
    // this code page.
    const int got = WideCharToMultiByte(CP_UTF8, c.flags, c.input.data(), -1,
                                        c.out_size > 0 ? out.data() : nullptr, c.out_size, nullptr,
                                        nullptr);
    EXPECT_EQ(got, c.result);
    if (c.result == 0) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    if (c.out_size > 0 && c.result > 0) {
      EXPECT_EQ(std::string(out.data(), got), c.output);
    }
  }
}

// --- Credential Manager -----------------------------------------------------------------

class CredentialConformance : public ::testing::Test {
 protected:
  // The store is pointed at a path inside the test's own temporary folder, and prefix_ is derived
  // from that folder's name, so the folder has to be made first.
  void SetUp() override {
    const std::string made = velmora::testing::MakeTempDir("win32-conformance-cred");
    ASSERT_FALSE(made.empty());
    root_ = made;
    win32_stub::SetCredentialStoreFolderForTesting((root_ / "store").wstring().c_str());
    // Unique per test, so runs and other suites never meet.
    prefix_ = L"velmora-conformance/" + root_.filename().wstring() + L"/";
  }
  void TearDown() override {
    // The override is lifted before the folder is removed, so the store is never left pointing at
    // a deleted path.
    win32_stub::SetCredentialStoreFolderForTesting(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // True or the last error.
  static DWORD Write(const std::wstring& target, DWORD blob_size) {
    // Writes blob_size bytes of filler under the target and returns ERROR_SUCCESS or the failure
    // code. The vector has to live until CredWriteW returns, since the credential only points at
    // it.
    std::vector<BYTE> blob(blob_size, 0x5A);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    // The structure's string fields are not const, though this one only passes the name in.
    credential.TargetName = const_cast<LPWSTR>(target.c_str());
    credential.CredentialBlobSize = blob_size;
    credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
    // On Windows a credential kept this way outlives the process, so the tests delete what they
    // managed to write; removing the temporary folder does not clear the system's store.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = const_cast<LPWSTR>(L"user");
    SetLastError(0);
    return CredWriteW(&credential, 0) ? ERROR_SUCCESS : GetLastError();
  }
  // Returns ERROR_SUCCESS or the failure code. The name is copied out before CredFree, which
  // releases the credential together with its strings; on failure stored_name is left alone.
  static DWORD Read(const std::wstring& target, std::wstring* stored_name = nullptr) {
    PCREDENTIALW credential = nullptr;
    SetLastError(0);
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) return GetLastError();
    if (stored_name != nullptr) *stored_name = credential->TargetName;
    CredFree(credential);
    return ERROR_SUCCESS;
  }
  // Returns a code rather than a flag, so a test can tell a missing credential from other failures
  // in one comparison.
  static DWORD Delete(const std::wstring& target) {
    SetLastError(0);
    return CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) ? ERROR_SUCCESS : GetLastError();
  }
  // Target names matching the filter, or the error as the only entry.
  static std::vector<std::wstring> Enumerate(const std::wstring& filter) {
    // A failure comes back as text such as "error 1168", so tests compare names and errors in the
    // same way.
    DWORD count = 0;
    PCREDENTIALW* list = nullptr;
    SetLastError(0);
    if (!CredEnumerateW(filter.c_str(), 0, &count, &list)) {
      return {L"error " + std::to_wstring(GetLastError())};
    }
    std::vector<std::wstring> names;
    for (DWORD i = 0; i < count; ++i) names.emplace_back(list[i]->TargetName);
    // One call frees the array and all the credentials it points to, so the names are copied
    // first.
    CredFree(list);
    // Sorted so tests need not depend on the order of enumeration. The comparison is by character
    // value: "Alpha" comes before "alphabet" because 'A' is less than 'a'.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path root_;
  // Starts every non-empty target name. The filters begin with it too, so they match nothing
  // outside the test.
  std::wstring prefix_;
};

TEST_F(CredentialConformance, BlobSizeLimit) {
  // 5 * 512, the documented CRED_MAX_CREDENTIAL_BLOB_SIZE (mingw-w64's header still says 512).
  constexpr DWORD kMaxBlob = 2560;
  EXPECT_EQ(Write(prefix_ + L"max", kMaxBlob), ERROR_SUCCESS);
  // The size is checked where the call is unmarshalled: the error is the transport's.
  EXPECT_EQ(Write(prefix_ + L"over", kMaxBlob + 1), RPC_X_BAD_STUB_DATA);
  // The refused write must not leave a shortened credential behind.
  EXPECT_EQ(Read(prefix_ + L"over"), ERROR_NOT_FOUND);
  EXPECT_EQ(Delete(prefix_ + L"max"), ERROR_SUCCESS);
}

// The limit is inclusive: a name of exactly the maximum length can be written, read and deleted,
// and one more character is refused.
TEST_F(CredentialConformance, TargetNameLimits) {
  EXPECT_EQ(Write(L"", 1), ERROR_INVALID_PARAMETER) << "empty target name";
  std::wstring longest = prefix_;
  // Pads the prefix with 'n' up to the limit, so the name still starts with the test's own prefix.
  longest.resize(CRED_MAX_GENERIC_TARGET_NAME_LENGTH, L'n');
  EXPECT_EQ(Write(longest, 1), ERROR_SUCCESS);
  EXPECT_EQ(Read(longest), ERROR_SUCCESS);
  EXPECT_EQ(Delete(longest), ERROR_SUCCESS);
  EXPECT_EQ(Write(longest + L"n", 1), ERROR_INVALID_PARAMETER);
}

TEST_F(CredentialConformance, MissingCaseAndPrefix) {
  EXPECT_EQ(Read(prefix_ + L"missing"), ERROR_NOT_FOUND);
  EXPECT_EQ(Delete(prefix_ + L"missing"), ERROR_NOT_FOUND);
  // A filter without matches makes the call fail instead of giving an empty list; 1168 is the
  // value of ERROR_NOT_FOUND.
  EXPECT_EQ(Enumerate(prefix_ + L"*"), (std::vector<std::wstring>{L"error 1168"}));

  // These are ASSERTs because every check below counts on the three names being stored.
  ASSERT_EQ(Write(prefix_ + L"Alpha", 4), ERROR_SUCCESS);
  ASSERT_EQ(Write(prefix_ + L"alphabet", 4), ERROR_SUCCESS);
  ASSERT_EQ(Write(prefix_ + L"beta", 4), ERROR_SUCCESS);
  // Names compare without regard to case; the stored spelling is returned.
  std::wstring stored;
  EXPECT_EQ(Read(prefix_ + L"ALPHA", &stored), ERROR_SUCCESS);
  EXPECT_EQ(stored, prefix_ + L"Alpha");
  EXPECT_EQ(Enumerate(prefix_ + L"alpha*"),
            (std::vector<std::wstring>{prefix_ + L"Alpha", prefix_ + L"alphabet"}));
  EXPECT_EQ(Enumerate(prefix_ + L"*"),
            (std::vector<std::wstring>{prefix_ + L"Alpha", prefix_ + L"alphabet", prefix_ + L"beta"}));
  // Writing under another spelling replaces the credential.
  ASSERT_EQ(Write(prefix_ + L"ALPHA", 2), ERROR_SUCCESS);
  // Still two names, not three: the write as ALPHA took the place of Alpha.
  EXPECT_EQ(Enumerate(prefix_ + L"alpha*").size(), 2u);
  // Deleting ignores case as well, so a third spelling removes the entry and the read under the
  // first one then fails.
  EXPECT_EQ(Delete(prefix_ + L"aLpHa"), ERROR_SUCCESS);
  EXPECT_EQ(Read(prefix_ + L"Alpha"), ERROR_NOT_FOUND);
  EXPECT_EQ(Delete(prefix_ + L"alphabet"), ERROR_SUCCESS);
  EXPECT_EQ(Delete(prefix_ + L"beta"), ERROR_SUCCESS);
}

// --- Mutexes --------------------------------------------------------------------------

class MutexConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string made = velmora::testing::MakeTempDir("win32-conformance-mutex");
    ASSERT_FALSE(made.empty());
    root_ = made;
    // The stand-in keeps named mutexes in the credential store folder.
    win32_stub::SetCredentialStoreFolderForTesting((root_ / "store").wstring().c_str());
    // Unique per test: named mutexes are shared by every process of the session.
    name_ = L"velmora-conformance-" + root_.filename().wstring();
  }
  void TearDown() override {
    // The override goes first, then the folder that held the store.
    win32_stub::SetCredentialStoreFolderForTesting(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // What WaitForSingleObject(handle, 0) gives on a thread of its own (released again if
  // taken), so the caller's ownership is seen from outside.
  static DWORD WaitOnAnotherThread(HANDLE handle) {
    // Starts as a failure, so a thread that never got to wait is not taken for a success. The join
    // makes the thread's write visible before the value is returned.
    DWORD result = WAIT_FAILED;
    std::thread([&] {
      result = WaitForSingleObject(handle, 0);
      // An abandoned mutex is granted too. Either way it must be released on this same thread:
      // only the owner can do so, and a thread ending while it still owns the mutex would leave it
      // abandoned for the next waiter.
      if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
        EXPECT_TRUE(ReleaseMutex(handle));
      }
    }).join();
    return result;
  }

  std::filesystem::path root_;
  // The mutex name for this test; two creations with it must reach the same object.
  std::wstring name_;
};

TEST_F(MutexConformance, NamedMutexIsOneObjectAcrossHandles) {
  // Puts a known value in the last error, so a leftover ERROR_ALREADY_EXISTS cannot be mistaken
  // for an answer from the first creation.
  SetLastError(1234);
  HANDLE first = CreateMutexW(nullptr, FALSE, name_.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The test's thread owns the mutex from here on, so the other thread's wait and release through
  // its own handle both have to fail.
  ASSERT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  std::thread([this] {
    HANDLE second = CreateMutexW(nullptr, TRUE, name_.c_str());  // exists: not granted
    // An ASSERT in a lambda leaves only the lambda; the test itself goes on after the join.
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(second));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(CloseHandle(second));
  }).join();
  EXPECT_TRUE(ReleaseMutex(first));
  // Closing the second handle must not have harmed the object: once released, it can be taken
  // through the first.
  EXPECT_EQ(WaitOnAnotherThread(first), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(first));
}

// Ownership is counted per object, not per handle. The named mutex is taken once through each of
// its two handles, the unnamed one at creation and again by a wait, so both stand at 2 when the
// loop starts.
TEST_F(MutexConformance, OwnerTakesItAgainAndReleasesAsOften) {
  HANDLE named = CreateMutexW(nullptr, FALSE, name_.c_str());
  HANDLE unnamed = CreateMutexW(nullptr, TRUE, nullptr);  // owned once from the start
  ASSERT_NE(named, nullptr);
  ASSERT_NE(unnamed, nullptr);
  HANDLE named_again = CreateMutexW(nullptr, FALSE, name_.c_str());
  ASSERT_NE(named_again, nullptr);
  ASSERT_EQ(WaitForSingleObject(named, 0), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(named_again, 0), WAIT_OBJECT_0);  // the same object
  ASSERT_EQ(WaitForSingleObject(unnamed, 0), WAIT_OBJECT_0);
  // named_again is left out because it is the same object as named. Count 2: another thread times
  // out; after one release, count 1: it still times out; after the second, count 0: it gets the
  // mutex. A third release is refused.
  for (HANDLE mutex : {named, unnamed}) {
    EXPECT_EQ(WaitOnAnotherThread(mutex), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitOnAnotherThread(mutex), WAIT_TIMEOUT) << "still owned once";
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitOnAnotherThread(mutex), WAIT_OBJECT_0);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  }
  for (HANDLE mutex : {named, named_again, unnamed}) EXPECT_TRUE(CloseHandle(mutex));
}

TEST_F(MutexConformance, AbandonedWhenTheOwnerThreadEnds) {
  HANDLE named = CreateMutexW(nullptr, FALSE, name_.c_str());
  HANDLE unnamed = CreateMutexW(nullptr, FALSE, nullptr);
  for (HANDLE mutex : {named, unnamed}) {
    ASSERT_NE(mutex, nullptr);
    // The thread takes the mutex and ends without releasing it. The join makes sure it has ended
    // before the next wait begins.
    std::thread([mutex] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
    // The next owner is told, once.
    EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex));
    // The wait that reported the abandonment also cleared that state, so after a release the mutex
    // behaves normally again.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(CloseHandle(mutex));
  }
}

// No other handle is opened after the close. Windows may reuse a closed handle's value, and the
// calls below would then reach a different object instead of failing.
TEST_F(MutexConformance, BadHandles) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name_.c_str());
  ASSERT_NE(mutex, nullptr) << GetLastError();
  EXPECT_TRUE(CloseHandle(mutex));
  // The handle is closed now.
  EXPECT_FALSE(CloseHandle(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// --- Window messages --------------------------------------------------------------------

// The messages the stand-in models; Windows sends many more, which are left out.
const std::pair<UINT, const char*> kModelled[] = {
    {WM_NCCREATE, "NCCREATE"}, {WM_CREATE, "CREATE"},   {WM_SIZE, "SIZE"},
    {WM_ACTIVATE, "ACTIVATE"}, {WM_DESTROY, "DESTROY"}, {WM_NCDESTROY, "NCDESTROY"},
};

// Filled by RecordingProc and emptied by Take. A window procedure is a plain function without
// captured state, so the log and the two answers below are globals, which SetUp resets for each
// test.
std::vector<std::string> g_events;  // "<tag>:<message>"
// What RecordingProc answers to WM_NCCREATE; FALSE refuses the window before WM_CREATE is sent.
LRESULT g_nccreate_result = TRUE;
// What it answers to WM_CREATE: 0 lets creation go on, -1 refuses it.
LRESULT g_create_result = 0;

// Logs the modelled messages under the window's tag. The tag is the last argument of
// CreateWindowExW, kept as a raw pointer in the window's user data, so it must outlive the window;
// the tests pass string literals.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    // Stored before the logging below, so WM_NCCREATE itself already appears with its tag.
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  // Null for a message that arrives before WM_NCCREATE, as Windows does send for top-level
  // windows; such messages are not logged and get the default handling.
  const auto* tag = reinterpret_cast<const char*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  for (const auto& [id, name] : kModelled) {
    if (id == message && tag != nullptr) g_events.push_back(std::string(tag) + ":" + name);
  }
  // When not refused, WM_NCCREATE continues to DefWindowProcW, whose own TRUE lets creation
  // proceed.
  if (message == WM_NCCREATE && g_nccreate_result == FALSE) return FALSE;
  if (message == WM_CREATE) return g_create_result;
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

class WindowConformance : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kClass = L"VelmoraConformance";

  void SetUp() override {
    g_events.clear();
    g_nccreate_result = TRUE;
    g_create_result = 0;
    WNDCLASSW wc{};
    wc.lpfnWndProc = &RecordingProc;
    wc.lpszClassName = kClass;
    ASSERT_NE(RegisterClassW(&wc), 0);
  }
  // Windows refuses to unregister a class that still has windows, so a test that leaves one alive
  // fails here.
  void TearDown() override { EXPECT_TRUE(UnregisterClassW(kClass, nullptr)); }

  // Creates a hidden window: neither style includes WS_VISIBLE. With a parent it is a child,
  // otherwise a top-level window.
  static HWND Make(const char* tag, HWND parent = nullptr) {
    const DWORD style = parent != nullptr ? WS_CHILD : WS_OVERLAPPEDWINDOW;
    return CreateWindowExW(0, kClass, L"t", style, 10, 20, 300, 200, parent, nullptr, nullptr,
                           const_cast<char*>(tag));
  }
  // Hands over the log and leaves it empty, so each comparison covers just the events since the
  // previous Take.
  static std::vector<std::string> Take() { return std::exchange(g_events, {}); }
};

using Events = std::vector<std::string>;

TEST_F(WindowConformance, CreateSendsNcCreateThenCreate) {
  HWND top = Make("P");
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(Take(), (Events{"P:NCCREATE", "P:CREATE"}));
  EXPECT_FALSE(IsWindowVisible(top));
  EXPECT_TRUE(DestroyWindow(top));
}

TEST_F(WindowConformance, RefusedByNcCreate) {
  // Refusal at this stage gives WM_NCDESTROY without WM_DESTROY, unlike a refusal by WM_CREATE.
  // The creating call returns null.
  g_nccreate_result = FALSE;
  EXPECT_EQ(Make("P"), nullptr);
  EXPECT_EQ(Take(), (Events{"P:NCCREATE", "P:NCDESTROY"}));
}

// The window is destroyed, as by DestroyWindow.
TEST_F(WindowConformance, RefusedByCreate) {
  // Both creation messages have been sent by then, so the window goes through the full teardown
  // before the call returns null.
  g_create_result = -1;
  EXPECT_EQ(Make("P"), nullptr);
  EXPECT_EQ(Take(), (Events{"P:NCCREATE", "P:CREATE", "P:DESTROY", "P:NCDESTROY"}));
}

// A child is sized when created; a top-level window when first shown.
TEST_F(WindowConformance, ChildIsSizedAtCreation) {
  HWND top = Make("P");
  ASSERT_NE(top, nullptr);
  HWND child = Make("C", top);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(Take(), (Events{"P:NCCREATE", "P:CREATE", "C:NCCREATE", "C:CREATE", "C:SIZE"}));
  // ShowWindow returns the earlier visibility: FALSE means the child was hidden, not that the call
  // failed. Its size was already reported, so showing it logs nothing.
  EXPECT_FALSE(ShowWindow(child, SW_SHOW));
  EXPECT_EQ(Take(), Events{});
  EXPECT_TRUE(DestroyWindow(top));
}

TEST_F(WindowConformance, FirstShowActivatesAndSizes) {
  HWND top = Make("P");
  ASSERT_NE(top, nullptr);
  // Drops the creation messages, so the comparison below sees only what showing the window sends.
  Take();
  EXPECT_FALSE(ShowWindow(top, SW_SHOWNORMAL));
  EXPECT_EQ(Take(), (Events{"P:ACTIVATE", "P:SIZE"}));
  EXPECT_TRUE(IsWindowVisible(top));
  EXPECT_TRUE(ShowWindow(top, SW_SHOWNORMAL)) << "was visible";
  EXPECT_EQ(Take(), Events{});
  EXPECT_TRUE(DestroyWindow(top));
}

TEST_F(WindowConformance, SizeChangesSendSize) {
  HWND top = Make("P");
  ASSERT_NE(top, nullptr);
  // Shown beforehand, because the first show sends a WM_SIZE of its own that would mix with the
  // cases.
  ShowWindow(top, SW_SHOWNORMAL);
  Take();
  struct Case {
    const char* what;
    bool move_window;  // MoveWindow, else SetWindowPos
    int width, height;
    UINT flags;
    Events events;
  };
  // The rows depend on their order, as all of them act on one window. It starts at 300 x 200, the
  // first row makes it 400 x 300 and the second repeats that size, so only its position could
  // change. The last row asks for 10 x 10, but SWP_NOSIZE leaves 500 x 350 in place.
  const Case cases[] = {
      {"MoveWindow, new size", true, 400, 300, 0, {"P:SIZE"}},
      {"MoveWindow, same size", true, 400, 300, 0, {}},
      {"SetWindowPos, new size", false, 500, 350, SWP_NOZORDER | SWP_NOACTIVATE, {"P:SIZE"}},
      {"SetWindowPos, SWP_NOSIZE", false, 10, 10, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.move_window) {
      EXPECT_TRUE(MoveWindow(top, 30, 40, c.width, c.height, FALSE));
    } else {
      EXPECT_TRUE(SetWindowPos(top, nullptr, 50, 60, c.width, c.height, c.flags));
    }
    EXPECT_EQ(Take(), c.events);
  }
  EXPECT_TRUE(DestroyWindow(top));
}

// The host adopts the engine's view, made without WS_CHILD, by SetParent alone: only the
// ancestor calls see the new parent.
TEST_F(WindowConformance, AdoptedWindowWithoutChildStyle) {
  HWND top = Make("P");
  HWND adopted = Make("A");
  ASSERT_NE(top, nullptr);
  ASSERT_NE(adopted, nullptr);
  SetParent(adopted, top);  // returns the desktop window on Windows, null here
  // For a window without WS_CHILD, GetParent reports the owner, and this window has none.
  // GetAncestor follows the real parent link set by SetParent.
  EXPECT_EQ(GetParent(adopted), nullptr);
  EXPECT_EQ(GetAncestor(adopted, GA_PARENT), top);
  EXPECT_EQ(GetAncestor(adopted, GA_ROOT), top);
  EXPECT_EQ(GetAncestor(top, GA_ROOT), top);
  EXPECT_TRUE(DestroyWindow(top));
  EXPECT_FALSE(IsWindow(adopted)) << "destroyed with its parent";
}

TEST_F(WindowConformance, DestroyReachesChildrenBetweenTheParentsMessages) {
  HWND top = Make("P");
  ASSERT_NE(top, nullptr);
  HWND child = Make("C", top);
  ASSERT_NE(child, nullptr);
  Take();
  EXPECT_TRUE(DestroyWindow(top));
  // The parent hears WM_DESTROY while its child still exists, and WM_NCDESTROY only once the child
  // is gone.
  EXPECT_EQ(Take(), (Events{"P:DESTROY", "C:DESTROY", "C:NCDESTROY", "P:NCDESTROY"}));
  EXPECT_FALSE(IsWindow(child));
  // A handle whose window is already destroyed is refused.
  EXPECT_FALSE(DestroyWindow(top));
}

// A message-only window (the embedding layer's wake-up target) is hidden and has no parent,
// yet receives what another thread posts to it, dispatched on the loop's thread.
TEST_F(WindowConformance, MessageOnlyWindowReceivesPostsFromAnotherThread) {
  HWND window = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                const_cast<char*>("M"));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(Take(), (Events{"M:NCCREATE", "M:CREATE"})) << "no WM_SIZE";
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(GetParent(window), nullptr);
  // Outside the modelled messages, so RecordingProc does not log it and the final event list holds
  // only the teardown.
  constexpr UINT kWake = WM_APP + 7;
  std::thread poster([window] {
    for (WPARAM i = 1; i <= 3; ++i) PostMessageW(window, kWake, i, 0);
  });
  // Joined before the loop: PeekMessageW does not wait, so a post arriving after the queue ran dry
  // would be missed.
  poster.join();
  std::vector<WPARAM> seen;
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == kWake) {
      // The window is carried in the message, although the peek itself filters on no window.
      EXPECT_EQ(msg.hwnd, window);
      seen.push_back(msg.wParam);
    }
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(seen, (std::vector<WPARAM>{1, 2, 3}));
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_EQ(Take(), (Events{"M:DESTROY", "M:NCDESTROY"}));
  EXPECT_FALSE(PostMessageW(window, kWake, 0, 0)) << "posting to a destroyed window fails";
}

// The nested loop's wait: returns at once for a queued message, and when a message is
// posted from another thread meanwhile; times out with nothing queued.
TEST(MessageQueueConformance, MsgWaitWakesForPostedMessages) {
  // Empties the queue first. A message left by an earlier test would satisfy the wait and spoil
  // the timeout check.
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_TIMEOUT);
  // With a null window the message goes to the calling thread's own queue.
  ASSERT_TRUE(PostMessageW(nullptr, WM_APP + 3, 0, 0));
  // With no handles to wait for, WAIT_OBJECT_0 stands for a message in the queue. The zero timeout
  // shows that the call did not have to wait for it.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0)
      << "a message already queued counts";
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP + 3));
  // Each thread has its own queue on Windows: the other thread posts to this thread's window.
  WNDCLASSW wc{};
  wc.lpfnWndProc = &DefWindowProcW;
  wc.lpszClassName = L"VelmoraConformanceWake";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // The post may land before the wait starts or during it; the expected result is the same.
  std::thread poster([window] { PostMessageW(window, WM_APP + 4, 0, 0); });
  // Returns as soon as the message arrives; the 30 seconds are used up only if the wake-up fails.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 30000, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
  poster.join();
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP + 4));
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_TRUE(UnregisterClassW(wc.lpszClassName, nullptr));
}

// PostQuitMessage does not queue behind earlier messages: WM_QUIT is delivered once no posted
// message is left. Posted as 1, quit, 2, 3, the loop sees 1, 2, 3 and then the quit with its exit
// code 7.
TEST(MessageQueueConformance, PostedMessagesInOrderThenQuit) {
  const UINT first = WM_APP + 1;
  ASSERT_TRUE(PostMessageW(nullptr, first, 1, 0));
  PostQuitMessage(7);
  ASSERT_TRUE(PostMessageW(nullptr, first + 1, 2, 0));
  ASSERT_TRUE(PostMessageW(nullptr, first + 2, 3, 0));
  std::vector<WPARAM> seen;
  MSG msg{};
  BOOL got = 0;
  // GetMessageW returns 0 for WM_QUIT and -1 on an error. Both end the loop, and the check on got
  // below tells them apart.
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    // Keeps only this test's three messages, so anything else in the queue is dispatched without
    // affecting the result.
    if (msg.message >= first && msg.message <= first + 2) seen.push_back(msg.wParam);
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(got, 0);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(seen, (std::vector<WPARAM>{1, 2, 3})) << "posted before and after the quit, all first";
}

}  // namespace
