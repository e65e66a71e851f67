// Win32 stand-in: consoles, the process command line, local memory and the debugger flag.
#pragma once

#include <cstdio>

#include "win32_types.h"

using HLOCAL = void*;
using errno_t = int;

#define ATTACH_PARENT_PROCESS (static_cast<DWORD>(-1))

// A Linux process inherits its parent's standard streams, so by default a parent console
// exists and attaching succeeds; tests change that through win32_ui_testing.h. FALSE when
// the process already has a console or (for the parent selector) the parent has none.
BOOL WINAPI AttachConsole(DWORD process_id);
// FALSE when the process already has a console. The new console's screen is a file that
// tests (or nobody: then nothing can be opened on it) name through win32_ui_testing.h.
BOOL WINAPI AllocConsole();
BOOL WINAPI FreeConsole();
// FALSE unless a test says otherwise.
BOOL WINAPI IsDebuggerPresent();

// The command line the process was started with; the Linux entry sets it from argv.
LPWSTR WINAPI GetCommandLineW();
// Frees a block from CommandLineToArgvW; returns null on success.
HLOCAL WINAPI LocalFree(HLOCAL memory);

// The C runtime's checked reopen. "CONOUT$" names the screen of a console made by
// AllocConsole (appending, as to a device); without one it fails with EBADF. Other paths
// are reopened as with freopen. Returns 0 or an errno value; *out is null on failure.
errno_t freopen_s(FILE** out, const char* path, const char* mode, FILE* stream);
