// Win32 stand-in: the Desktop Window Manager attribute call; values are recorded per window.
#pragma once

#include "win32_types.h"

#define DWMWA_USE_IMMERSIVE_DARK_MODE 20

// Records a copy of the value for the window (read through win32_ui_testing.h). S_OK, or
// E_INVALIDARG (0x80070057) for a dead window, a null value or a size above 64 bytes.
HRESULT WINAPI DwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD value_size);
