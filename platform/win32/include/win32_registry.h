// Win32 stand-in: reading registry values (RegGetValueW) from an in-process table.
#pragma once

#include "win32_types.h"

using LSTATUS = LONG;

#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001))))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002))))

#define REG_SZ 1
#define REG_DWORD 4
#define RRF_RT_REG_SZ 0x00000002
#define RRF_RT_REG_DWORD 0x00000010

#define ERROR_MORE_DATA 234L
#define ERROR_UNSUPPORTED_TYPE 1630L

// Reads one value. The table starts empty; tests fill it through win32_ui_testing.h.
// ERROR_FILE_NOT_FOUND for a missing value, ERROR_UNSUPPORTED_TYPE when the value's type is
// not allowed by `flags`, ERROR_MORE_DATA when *data_size is too small (then set to the
// needed size). Key and value names compare without regard to ASCII case.
LSTATUS WINAPI RegGetValueW(HKEY key, LPCWSTR sub_key, LPCWSTR value, DWORD flags, DWORD* type, void* data,
                            DWORD* data_size);
