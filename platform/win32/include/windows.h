// Win32 stand-in: the subset of the Windows API our components call, for Linux builds.
// Each area lives in its own header; this umbrella mirrors the real <windows.h>.
#pragma once

#include "win32_types.h"
#include "win32_debug.h"
#include "win32_file.h"
#include "win32_shell.h"
#include "win32_string.h"
#include "win32_sync.h"
#include "win32_window.h"
#include "win32_registry.h"
#include "win32_console.h"
