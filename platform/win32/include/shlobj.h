// Win32 stand-in: the shell header that declares the known-folder lookup, as on Windows.
#pragma once

#include "win32_shell.h"
