// Win32 stand-in: the DPI of a monitor.
#pragma once

#include "win32_types.h"

enum MONITOR_DPI_TYPE { MDT_EFFECTIVE_DPI = 0, MDT_ANGULAR_DPI = 1, MDT_RAW_DPI = 2, MDT_DEFAULT = 0 };

// The DPI tests gave the monitor (96 unless set), for x and y alike. E_INVALIDARG for an
// unknown monitor or a null output.
HRESULT WINAPI GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpi_x, UINT* dpi_y);
