// Test hooks over the Win32 subset: on Linux they are the stand-in's own (win32_stub).
#pragma once

#include <windows.h>

#include "win32_testing.h"
