// Win32 stand-in: the shell's known-folder lookup (local application data) and task memory.
#pragma once

#include "win32_types.h"

#ifndef VELMORA_WIN32_GUID_DEFINED
#define VELMORA_WIN32_GUID_DEFINED
struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
#endif

using KNOWNFOLDERID = GUID;
using REFKNOWNFOLDERID = const KNOWNFOLDERID&;
using PWSTR = wchar_t*;

#define S_OK (static_cast<HRESULT>(0))
#define E_FAIL (static_cast<HRESULT>(0x80004005u))
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057u))
#define E_OUTOFMEMORY (static_cast<HRESULT>(0x8007000Eu))

#define KF_FLAG_DEFAULT 0x00000000
#define KF_FLAG_DONT_VERIFY 0x00004000

inline constexpr KNOWNFOLDERID FOLDERID_LocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

// Only FOLDERID_LocalAppData is known; any other id gives E_INVALIDARG. On success *path
// receives a NUL-terminated copy the caller frees with CoTaskMemFree; on failure *path is null.
// The folder is the test override if one is set, else $XDG_DATA_HOME, else
// $HOME/.local/share (created if missing, as a Windows profile always has it); with none of
// these the call fails with E_FAIL. Unless flags has KF_FLAG_DONT_VERIFY, a folder that is not
// an existing directory fails with HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) (an empty test
// override is returned as it is). Other flags and the token are ignored.
HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID folder_id, DWORD flags, HANDLE token,
                                   PWSTR* path);

// Frees memory handed out by SHGetKnownFolderPath; null is ignored.
void WINAPI CoTaskMemFree(LPVOID memory);

namespace win32_stub {
// Test hooks (process-wide, thread-safe). A non-null folder replaces the local data folder
// (an empty text is returned as an empty path); null restores the default.
void SetLocalAppDataFolderForTesting(const wchar_t* folder);
// A failing result (negative HRESULT) makes SHGetKnownFolderPath fail with it; S_OK restores.
void SetKnownFolderResultForTesting(HRESULT result);
}  // namespace win32_stub
