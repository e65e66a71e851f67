// Win32 stand-in: mutex objects (named ones shared across processes) and handle closing.
#pragma once

#include "win32_file.h"
#include "win32_types.h"

#define ERROR_INVALID_HANDLE 6L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_NOT_OWNER 288L

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

// Creates a mutex, or opens the one of this name. `Name` null: a mutex of this process
// only. Named mutexes of every process using the same credential store folder are one
// object (a lock file in that folder; see the stand-in notes). Last error: 0 when this
// process had no such object yet, ERROR_ALREADY_EXISTS (183) when it had (`InitialOwner`
// is then ignored). `InitialOwner` makes the caller the owner; for a named mutex held by
// another process it is not granted and the last error is ERROR_ALREADY_EXISTS.
// Security attributes are ignored. Fails (null) with ERROR_FILENAME_EXCED_RANGE (206) for
// a name over 32767 units (Windows documents MAX_PATH as the limit, Wine takes longer
// names), ERROR_NO_SUCH_LOGON_SESSION (1312) when the store folder cannot be used.
// Any thread.
HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES MutexAttributes, BOOL InitialOwner,
                           LPCWSTR Name);

// Waits up to `Milliseconds` (INFINITE: no bound) for the mutex and takes it for the
// calling thread. WAIT_OBJECT_0 when taken; WAIT_ABANDONED when taken from an owner that
// ended (thread ended, or process ended, while owning it); WAIT_TIMEOUT; WAIT_FAILED with
// ERROR_INVALID_HANDLE for anything but an open mutex handle. The owning thread may wait
// again (through any handle to the object): each wait adds one to the ownership count.
DWORD WINAPI WaitForSingleObject(HANDLE Handle, DWORD Milliseconds);

// Lowers the calling thread's ownership count by one; at zero the mutex is free.
// FALSE with ERROR_NOT_OWNER (288) when the calling thread does not own it,
// ERROR_INVALID_HANDLE for a bad handle.
BOOL WINAPI ReleaseMutex(HANDLE Mutex);

// Closes a mutex handle; the object lives while handles remain (or while owned).
// FALSE with ERROR_INVALID_HANDLE for a handle that is not open. Ownership is not released.
BOOL WINAPI CloseHandle(HANDLE Object);
