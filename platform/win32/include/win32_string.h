// Win32 stand-in: UTF-8 <-> UTF-16 conversion (MultiByteToWideChar, WideCharToMultiByte).
#pragma once

#include "win32_types.h"

#define CP_ACP 0
#define CP_UTF8 65001

#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

// Only CP_UTF8 (and CP_ACP, treated as UTF-8) is supported; other code pages fail with
// ERROR_INVALID_PARAMETER. A negative input length means "NUL-terminated, terminator
// included". With a zero output size the call returns the needed size. Each wchar_t is one
// UTF-16 code unit; code points above U+FFFF are written as surrogate pairs.
// Invalid UTF-8 becomes U+FFFD unless MB_ERR_INVALID_CHARS is set (then the call fails with
// ERROR_NO_UNICODE_TRANSLATION). Returns 0 on failure (see GetLastError).
int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi_byte, int multi_byte_size,
                               LPWSTR wide, int wide_size);

// Unpaired surrogates become U+FFFD unless WC_ERR_INVALID_CHARS is set (then the call fails
// with ERROR_NO_UNICODE_TRANSLATION). On Linux an element above U+FFFF is also accepted as
// one code point. The default-char arguments must be null for CP_UTF8, as on Windows.
int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_size,
                               LPSTR multi_byte, int multi_byte_size, LPCSTR default_char,
                               BOOL* used_default_char);
