// Win32 stand-in: the debugger output channel.
#pragma once

#include "win32_types.h"

// Sends the text to the attached debugger. The stand-in has no debugger: each call is
// recorded in order for tests (see win32_testing.h). Any thread; never blocks for long.
void WINAPI OutputDebugStringA(LPCSTR output_string);
// Wide form; each element is taken as one UTF-16 code unit and recorded as UTF-8.
void WINAPI OutputDebugStringW(LPCWSTR output_string);
