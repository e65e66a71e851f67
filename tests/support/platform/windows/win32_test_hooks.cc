// Test hooks over the real Win32 API: known-folder redirection and debugger-output capture.
#include "win32_test_hooks.h"

#include <gtest/gtest.h>
#include <shlobj.h>
// After windows.h (via the hooks header): the SDK's wincred.h uses its types.
#include <wincred.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace win32_stub {
namespace {

// Serves the test hooks from the real system: it records debugger output, redirects the local data
// folder through the registry, and removes credentials that a test left behind. Debug text flows
// from a vectored exception handler into a bounded queue, which GetDebugOutput copies and
// ClearDebugOutput empties. One mutex guards that queue, the remembered original folder and the
// credential snapshot. Recording begins with the first GetDebugOutput or ClearDebugOutput call, so
// a test makes one of them before the output it wants to see.
std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

// A function-local static is built on first use, so it exists whenever the handler first needs it.
std::deque<std::string>& Recorded() {
  static std::deque<std::string> recorded;
  return recorded;
}

// OutputDebugStringA raises DBG_PRINTEXCEPTION_C (length with NUL, text) for a debugger;
// a vectored handler sees it first and lets it continue to the system's own handler.
LONG CALLBACK RecordDebugOutput(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const auto length = static_cast<std::size_t>(record->ExceptionInformation[0]);
  const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
  if (text != nullptr && length > 0) {
    std::lock_guard<std::mutex> lock(Mutex());
    // The reported length counts the NUL: "abc" arrives with length 4 and is stored as 3
    // characters. Without a final NUL the full length is kept.
    Recorded().emplace_back(text, text[length - 1] == '\0' ? length - 1 : length);
    if (Recorded().size() > kMaxDebugOutputEntries) Recorded().pop_front();
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void InstallDebugOutputHandler() {
  // The static initializer runs once, so repeated calls do not register a second handler and
  // record each text twice.
  static const PVOID handler = AddVectoredExceptionHandler(1, RecordDebugOutput);
  (void)handler;
}

struct TaskMemFree {
  void operator()(wchar_t* p) const { CoTaskMemFree(p); }
};

}  // namespace

void SetLocalAppDataFolderForTesting(const wchar_t* folder) {
  // Filled by the first call, before the registry is changed, and kept for the life of the
  // process; a later lookup could return the redirected folder.
  static std::optional<std::wstring> original;
  std::lock_guard<std::mutex> lock(Mutex());
  if (!original.has_value()) {
    PWSTR raw = nullptr;
    const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &raw);
    // Takes ownership before the assertion, which returns from this function on failure, so the
    // buffer is freed on that path too.
    std::unique_ptr<wchar_t, TaskMemFree> owned(raw);
    ASSERT_GE(found, 0) << "no local application data folder";
    original = owned.get();
  }
  // The per-user value the known-folder lookup reads (and SHSetKnownFolderPath writes, which
  // Wine lacks).
  const std::wstring target = folder != nullptr ? folder : *original;
  // The size is in bytes and includes the NUL: a 6-character path is written as (6 + 1) * 2 = 14
  // bytes.
  const LSTATUS status = RegSetKeyValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
      L"Local AppData", REG_EXPAND_SZ, target.c_str(),
      static_cast<DWORD>((target.size() + 1) * sizeof(wchar_t)));
  EXPECT_EQ(status, ERROR_SUCCESS);
}

void SetKnownFolderResultForTesting(HRESULT result) {
  if (result < 0) ADD_FAILURE() << "known-folder faults can only be injected into the stand-in";
}

namespace {

// Target names of the current user's credentials.
std::set<std::wstring> CredentialNames() {
  std::set<std::wstring> names;
  DWORD count = 0;
  PCREDENTIALW* list = nullptr;
  if (!CredEnumerateW(nullptr, 0, &count, &list)) return names;
  // The names are copied into the set because CredFree releases the list together with its
  // strings.
  for (DWORD i = 0; i < count; ++i) names.insert(list[i]->TargetName);
  CredFree(list);
  return names;
}

std::optional<std::set<std::wstring>>& CredentialsBeforeTest() {
  static std::optional<std::set<std::wstring>> names;
  return names;
}

}  // namespace

void SetCredentialStoreFolderForTesting(const wchar_t* folder) {
  std::lock_guard<std::mutex> lock(Mutex());
  if (folder != nullptr) {
    // A second non-null call keeps the first snapshot, so credentials made between the two calls
    // still count as the test's own.
    if (!CredentialsBeforeTest()) CredentialsBeforeTest() = CredentialNames();
    return;
  }
  if (!CredentialsBeforeTest()) return;
  for (const std::wstring& name : CredentialNames()) {
    if (CredentialsBeforeTest()->count(name) == 0) {
      CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0);
    }
  }
  // Dropping the snapshot lets the next non-null call take a new one.
  CredentialsBeforeTest().reset();
}

void StopCredentialChangesAfterForTesting(int changes) {
  if (changes >= 0) ADD_FAILURE() << "credential faults can only be injected into the stand-in";
}

std::vector<std::string> GetDebugOutput() {
  InstallDebugOutputHandler();
  std::lock_guard<std::mutex> lock(Mutex());
  return {Recorded().begin(), Recorded().end()};
}

void ClearDebugOutput() {
  InstallDebugOutputHandler();
  std::lock_guard<std::mutex> lock(Mutex());
  Recorded().clear();
}

}  // namespace win32_stub
