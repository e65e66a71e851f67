// Win32 stand-in: thread error codes, directory creation, file attributes, wide fopen.
#pragma once

#include <cstdio>

#include "win32_types.h"

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define RPC_X_BAD_STUB_DATA 1783L

#define INVALID_FILE_ATTRIBUTES (static_cast<DWORD>(-1))
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// The calling thread's last error code, as set by the stand-in's failing calls.
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);

// Creates one directory (the parent must exist). Both '\\' and '/' separate components.
// Fails with ERROR_ALREADY_EXISTS if anything exists at the path, ERROR_PATH_NOT_FOUND if
// the parent is missing, ERROR_ACCESS_DENIED when not allowed. Security attributes are ignored.
BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);

// FILE_ATTRIBUTE_DIRECTORY for a directory, FILE_ATTRIBUTE_NORMAL (plus READONLY when the
// owner cannot write) for anything else; INVALID_FILE_ATTRIBUTES with the last error set
// when the path cannot be examined: ERROR_FILE_NOT_FOUND when only the last component is
// missing, ERROR_PATH_NOT_FOUND when a folder on the way is.
DWORD WINAPI GetFileAttributesW(LPCWSTR path);

// The C runtime's wide-path fopen: the path and mode are converted to UTF-8 (mode must be
// ASCII). Returns null with errno set on failure.
FILE* _wfopen(const wchar_t* path, const wchar_t* mode);
