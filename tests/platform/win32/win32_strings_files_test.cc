// Tests for the stand-in's UTF conversion, directory calls and known-folder lookup.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::wstring wide;
};

// Lengths are explicit here, so no terminator is counted and an embedded NUL is ordinary text:
// "a\0b" is 3 units in both directions.
TEST(Win32StringTest, RoundTripsValidText) {
  const Utf8Case cases[] = {
      {"ascii", "abc", L"abc"},
      {"two_byte", "\xC3\xA9", std::wstring{0xE9}},
      {"three_byte", "\xE2\x82\xAC", std::wstring{0x20AC}},
      {"non_bmp_as_pair", "\xF0\x9F\x98\x80", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
      {"embedded_nul", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int in = static_cast<int>(c.utf8.size());
    const int wide_size = MultiByteToWideChar(CP_UTF8, 0, c.utf8.data(), in, nullptr, 0);
    ASSERT_EQ(wide_size, static_cast<int>(c.wide.size()));
    std::wstring wide(wide_size, L'\0');
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.utf8.data(), in, wide.data(), wide_size),
              wide_size);
    EXPECT_EQ(wide, c.wide);

    // Converts the text just produced, not the table's, so the bytes have to survive the whole
    // round trip.
    const int utf8_size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                              wide_size, nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(utf8_size, in);
    std::string back(utf8_size, '\0');
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), wide_size,
                                  back.data(), utf8_size, nullptr, nullptr),
              utf8_size);
    EXPECT_EQ(back, c.utf8);
  }
}

// wchar_t has 32 bits on Linux, so one element can hold U+1F600 without a surrogate pair. It must
// come out as one four-byte sequence.
TEST(Win32StringTest, WideElementAboveBmpIsOneCodePoint) {
  const wchar_t wide[] = {static_cast<wchar_t>(0x1F600)};
  char out[8] = {};
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, 1, out, 8, nullptr, nullptr),
            4);
  EXPECT_EQ(std::string(out, 4), "\xF0\x9F\x98\x80");
}

TEST(Win32StringTest, UnpairedSurrogates) {
  // In order: a high surrogate alone, a low one with nothing before it, a high one followed by a
  // plain letter, and a value one past the last code point, U+10FFFF.
  const std::wstring cases[] = {
      std::wstring{wchar_t(0xD800)},
      std::wstring{wchar_t(0xDC00), L'a'},
      std::wstring{L'a', wchar_t(0xD83D), L'b'},
      std::wstring{wchar_t(0x110000)},
  };
  for (const auto& wide : cases) {
    const int size = static_cast<int>(wide.size());
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0,
                                  nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // Without the flag each bad unit becomes U+FFFD (3 bytes).
    const int lenient =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    EXPECT_GT(lenient, 0);
    std::string out(lenient, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), lenient, nullptr, nullptr);
    EXPECT_NE(out.find("\xEF\xBF\xBD"), std::string::npos);
  }
}

TEST(Win32StringTest, InvalidUtf8) {
  // In order: an overlong form, an encoded surrogate, a value above U+10FFFF, a sequence cut
  // short, a byte that UTF-8 does not use, and a continuation byte with no lead byte.
  const std::string cases[] = {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82",
                               "\xFF", "a\x80"};
  for (const auto& utf8 : cases) {
    const int size = static_cast<int>(utf8.size());
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    wchar_t out[16] = {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out, 16);
    ASSERT_GT(n, 0);
    // Asks for at least one U+FFFD and leaves open how many a bad sequence turns into.
    EXPECT_NE(std::wstring(out, n).find(wchar_t(0xFFFD)), std::wstring::npos);
  }
}

TEST(Win32StringTest, SizesAndParameters) {
  wchar_t small[2];
  SetLastError(0);
  // Three units are needed and two are offered: the call fails instead of returning shortened
  // text.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, small, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // -1: NUL-terminated, terminator counted.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"abc", -1, nullptr, 0, nullptr, nullptr), 4);
  SetLastError(0);
  // A length of 0 is a parameter error, not an empty text.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  char narrow[2];
  SetLastError(0);
  // Each U+00E9 takes two bytes, so four are needed and two are offered.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00e9\u00e9", 2, narrow, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// Owns a fresh folder for as long as it lives. Keep one object per folder, as a copy's destructor
// would remove the same path.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/win32-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    // Keeps remove_all from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::wstring wide() const { return std::filesystem::path(path_).wstring(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Win32FileTest, CreateDirectoryAndAttributes) {
  TempDir dir;
  const std::wstring sub = dir.wide() + L"\\sub";  // backslash separates too
  EXPECT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/sub"));
  EXPECT_EQ(GetFileAttributesW(sub.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));

  SetLastError(0);
  EXPECT_FALSE(CreateDirectoryW(sub.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  // Only the last component may be created, so a missing parent makes the call fail.
  const std::wstring deep = dir.wide() + L"/missing/child";
  SetLastError(0);
  EXPECT_FALSE(CreateDirectoryW(deep.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // U+00E9 must become the bytes C3 A9 in the host's file name, which the exists check below looks
  // for.
  const std::wstring file = dir.wide() + L"/f\u00e9.txt";
  FILE* f = _wfopen(file.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/f\xC3\xA9.txt"));
  EXPECT_EQ(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  SetLastError(0);
  EXPECT_FALSE(CreateDirectoryW(file.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  SetLastError(0);
  EXPECT_EQ(GetFileAttributesW((dir.wide() + L"/nothing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // A lone surrogate has no UTF-8 form, so there is no host name for this path; both calls must
  // fail rather than use a changed name.
  const wchar_t bad_path[] = {L'/', L't', wchar_t(0xD800), 0};
  EXPECT_FALSE(CreateDirectoryW(bad_path, nullptr));
  EXPECT_EQ(_wfopen(bad_path, L"rb"), nullptr);
}

// Goes through the override, the default and a forced failure in turn. Each step sets or drops the
// state the next one relies on.
TEST(Win32ShellTest, KnownFolderOverrideDefaultAndFailure) {
  PWSTR path = nullptr;
  const std::string base = velmora::testing::MakeTempDir("known-folder");
  ASSERT_FALSE(base.empty());
  const std::wstring chosen = std::filesystem::path(base).wstring();
  win32_stub::SetLocalAppDataFolderForTesting(chosen.c_str());
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path), S_OK);
  EXPECT_EQ(std::wstring(path), chosen);
  // The caller owns the returned string and has to free it before path is used again.
  CoTaskMemFree(path);

  // A missing folder fails unless the caller skips the check, as on Windows.
  const std::wstring missing = chosen + L"/missing";
  win32_stub::SetLocalAppDataFolderForTesting(missing.c_str());
  // Any non-null value will do: it proves that the failing call itself set path to null.
  path = reinterpret_cast<PWSTR>(&path);
  // The expected value is ERROR_PATH_NOT_FOUND, code 3, wrapped as an HRESULT.
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path),
            static_cast<HRESULT>(0x80070003u));
  EXPECT_EQ(path, nullptr);
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &path), S_OK);
  EXPECT_EQ(std::wstring(path), missing);
  CoTaskMemFree(path);

  // The default folder is created when missing: a Windows profile always has it.
  win32_stub::SetLocalAppDataFolderForTesting(nullptr);
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Copied, because setenv may invalidate the pointer from getenv. After this, xdg just tells
  // whether the variable was set.
  const std::string saved = xdg ? xdg : "";
  // Names a folder that does not exist yet, so the check below shows that the call created it.
  setenv("XDG_DATA_HOME", (base + "/xdg-data").c_str(), 1);
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path), S_OK);
  EXPECT_EQ(std::wstring(path), chosen + L"/xdg-data");
  EXPECT_TRUE(std::filesystem::is_directory(base + "/xdg-data"));
  CoTaskMemFree(path);
  std::filesystem::remove_all(base);
  // A variable that was unset is removed again, not left behind as an empty one.
  if (xdg) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }

  win32_stub::SetKnownFolderResultForTesting(E_FAIL);
  path = reinterpret_cast<PWSTR>(&path);
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path), E_FAIL);
  EXPECT_EQ(path, nullptr);
  // Reset before the next check, where a forced E_FAIL would hide the E_INVALIDARG expected for an
  // unknown folder id.
  win32_stub::SetKnownFolderResultForTesting(S_OK);

  const KNOWNFOLDERID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(SHGetKnownFolderPath(other, 0, nullptr, &path), E_INVALIDARG);
  // Freeing null is allowed and does nothing.
  CoTaskMemFree(nullptr);
}

}  // namespace
