// Win32 stand-in: the Credential Manager's generic credentials, kept in files per user.
//
// NOT ENCRYPTED. The real store encrypts every credential for the logged-on user; this
// stand-in cannot, and only keeps the store readable by its owner (folder 0700, one
// file per credential 0600). Do not point it at secrets you care about.
#pragma once

#include "win32_file.h"
#include "win32_types.h"

#ifndef ERROR_NOT_ENOUGH_MEMORY
#define ERROR_NOT_ENOUGH_MEMORY 8L
#endif
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_NOT_FOUND 1168L
#define ERROR_NO_SUCH_LOGON_SESSION 1312L

#define CRED_TYPE_GENERIC 1
#define CRED_TYPE_DOMAIN_PASSWORD 2
#define CRED_TYPE_DOMAIN_CERTIFICATE 3
#define CRED_TYPE_DOMAIN_VISIBLE_PASSWORD 4
#define CRED_TYPE_GENERIC_CERTIFICATE 5
#define CRED_TYPE_DOMAIN_EXTENDED 6
#define CRED_TYPE_MAXIMUM 7

#define CRED_PERSIST_NONE 0
#define CRED_PERSIST_SESSION 1
#define CRED_PERSIST_LOCAL_MACHINE 2
#define CRED_PERSIST_ENTERPRISE 3

#define CRED_FLAGS_PROMPT_NOW 0x2
#define CRED_FLAGS_USERNAME_TARGET 0x4
#define CRED_PRESERVE_CREDENTIAL_BLOB 0x1
#define CRED_ENUMERATE_ALL_CREDENTIALS 0x1

#define CRED_MAX_CREDENTIAL_BLOB_SIZE (5 * 512)
#define CRED_MAX_GENERIC_TARGET_NAME_LENGTH 32767
#define CRED_MAX_STRING_LENGTH 256
#define CRED_MAX_USERNAME_LENGTH (256 + 1 + 256)
#define CRED_MAX_ATTRIBUTES 64

using LPBYTE = BYTE*;
using PVOID = void*;
using LPDWORD = DWORD*;

#ifndef VELMORA_WIN32_FILETIME_DEFINED
#define VELMORA_WIN32_FILETIME_DEFINED
// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
#endif

struct CREDENTIAL_ATTRIBUTEW {
  LPWSTR Keyword;
  DWORD Flags;
  DWORD ValueSize;
  LPBYTE Value;
};
using PCREDENTIAL_ATTRIBUTEW = CREDENTIAL_ATTRIBUTEW*;

struct CREDENTIALW {
  DWORD Flags;
  DWORD Type;
  LPWSTR TargetName;
  LPWSTR Comment;
  FILETIME LastWritten;
  DWORD CredentialBlobSize;
  LPBYTE CredentialBlob;
  DWORD Persist;
  DWORD AttributeCount;
  PCREDENTIAL_ATTRIBUTEW Attributes;
  LPWSTR TargetAlias;
  LPWSTR UserName;
};
using PCREDENTIALW = CREDENTIALW*;

// Creates or replaces the credential of (TargetName, Type). Flags: 0 or
// CRED_PRESERVE_CREDENTIAL_BLOB (keeps the stored blob of an existing credential).
// Fails with ERROR_INVALID_FLAGS (1004) for unknown Flags or credential flags; with
// ERROR_INVALID_PARAMETER (87) for a null record, an empty or over-long target name (more
// than CRED_MAX_GENERIC_TARGET_NAME_LENGTH units), a comment or alias over
// CRED_MAX_STRING_LENGTH units, a user name over CRED_MAX_USERNAME_LENGTH, any attributes
// (not stood in), an unknown persistence or a type other than generic; with
// RPC_X_BAD_STUB_DATA (1783) for a blob over CRED_MAX_CREDENTIAL_BLOB_SIZE bytes (Windows
// checks the size where it unpacks the call). The replacement is atomic: a reader sees the
// old credential or the new one, never a mix, even across a crash.
BOOL WINAPI CredWriteW(PCREDENTIALW Credential, DWORD Flags);

// Reads the credential of (TargetName, Type) into one allocation freed by CredFree.
// Fails with ERROR_NOT_FOUND (1168) when there is none, ERROR_INVALID_FLAGS for
// non-zero Flags, ERROR_INVALID_PARAMETER for a null name or out-pointer or a bad type.
BOOL WINAPI CredReadW(LPCWSTR TargetName, DWORD Type, DWORD Flags, PCREDENTIALW* Credential);

// Deletes the credential of (TargetName, Type); errors as CredReadW.
BOOL WINAPI CredDeleteW(LPCWSTR TargetName, DWORD Type, DWORD Flags);

// Lists the user's credentials whose target name matches Filter: a prefix followed by
// "*", or an exact name without it; null (or CRED_ENUMERATE_ALL_CREDENTIALS with a null
// filter) lists all. *Credential receives an array of *Count pointers in one allocation
// freed by CredFree. ERROR_NOT_FOUND when nothing matches.
BOOL WINAPI CredEnumerateW(LPCWSTR Filter, DWORD Flags, DWORD* Count,
                           PCREDENTIALW** Credential);

// Frees what CredReadW or CredEnumerateW returned; null is ignored.
void WINAPI CredFree(PVOID Buffer);

namespace win32_stub {
// Test hooks (process-wide, thread-safe).
//
// The store folder. By default it is $VELMORA_CREDENTIAL_STORE when that is an absolute
// path, else "velmora-credentials" under the local application-data known folder. A
// non-null folder replaces both; null restores the default. Missing folders are created.
void SetCredentialStoreFolderForTesting(const wchar_t* folder);

// Simulates the process stopping: after `changes` more successful CredWriteW/CredDeleteW
// calls, every further one fails with ERROR_NO_SUCH_LOGON_SESSION without touching the
// store. A negative count turns the seam off.
void StopCredentialChangesAfterForTesting(int changes);
}  // namespace win32_stub
