// Win32 stand-in: the system's random number generator (BCryptGenRandom), over getrandom(2).
#pragma once

#include "win32_types.h"

using NTSTATUS = LONG;
using BCRYPT_ALG_HANDLE = void*;

#define BCRYPT_SUCCESS(status) ((static_cast<NTSTATUS>(status)) >= 0)
#define BCRYPT_USE_SYSTEM_PREFERRED_RNG 0x00000002

// Fills `buffer` with `size` bytes from the kernel's generator (the call waits until it is
// seeded, as Windows' does at boot). Only the form BCryptGenRandom(nullptr, buffer, size,
// BCRYPT_USE_SYSTEM_PREFERRED_RNG) is supported. Returns 0 (STATUS_SUCCESS), or a failure
// status: 0xC000000D (STATUS_INVALID_PARAMETER) for an algorithm handle, other flags or a
// null buffer with a size, 0xC0000001 (STATUS_UNSUCCESSFUL) when the kernel gives no bytes.
// Thread-safe.
NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG size, ULONG flags);

namespace win32_stub {
// While set, every BCryptGenRandom call fails with STATUS_UNSUCCESSFUL and writes nothing.
// Process-wide, thread-safe.
void FailRandomForTesting(bool fail);
}  // namespace win32_stub
