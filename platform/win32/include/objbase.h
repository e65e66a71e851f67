// Win32 stand-in: COM initialisation of the calling thread (a counter per thread).
#pragma once

#include "win32_types.h"

#ifndef S_FALSE
#define S_FALSE (static_cast<HRESULT>(1))
#endif
#define RPC_E_CHANGED_MODE (static_cast<HRESULT>(0x80010106u))
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4

// S_OK on the thread's first call, S_FALSE on a nested one, RPC_E_CHANGED_MODE when the
// thread was initialised with the other apartment kind. Each success needs a CoUninitialize.
// Other flags (COINIT_DISABLE_OLE1DDE) are accepted and ignored.
HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD co_init);
void WINAPI CoUninitialize();
