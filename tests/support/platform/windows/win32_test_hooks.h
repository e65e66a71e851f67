// Test hooks over the Win32 subset, with the stand-in's names, served by the real system:
// the local data folder is redirected in the user's shell-folder settings and debugger output is read
// from the exception OutputDebugStringA raises. Faults cannot be injected into the system:
// tests that need SetKnownFolderResultForTesting or StopCredentialChangesAfterForTesting are
// skipped on Windows (see their CMakeLists).
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace win32_stub {

// Redirects FOLDERID_LocalAppData for the current user to the folder; null restores the
// folder found at the first redirection. Tests using it must not run concurrently.
void SetLocalAppDataFolderForTesting(const wchar_t* folder);
// S_OK does nothing; a failing result records a test failure (not possible on Windows).
void SetKnownFolderResultForTesting(HRESULT result);

// The Credential Manager cannot be moved to a folder: a non-null folder notes the current
// user's credentials, null deletes every credential created since then (the test's own).
// Tests using it must not run concurrently.
void SetCredentialStoreFolderForTesting(const wchar_t* folder);
// A negative count does nothing; any other records a test failure (the system cannot be
// made to refuse changes).
void StopCredentialChangesAfterForTesting(int changes);

// Every OutputDebugStringA text of this process since the last clear (the wide form is
// seen as the narrow text Windows converts it to). Keeps the newest kMaxDebugOutputEntries.
inline constexpr std::size_t kMaxDebugOutputEntries = 4096;
std::vector<std::string> GetDebugOutput();
void ClearDebugOutput();

}  // namespace win32_stub
