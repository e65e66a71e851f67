// Win32 stand-in: the C runtime's low-level descriptor calls.
#pragma once

#include <cstdio>

// The descriptor of a stream; -1 for a null stream.
int _fileno(FILE* stream);
// Makes `to` refer to what `from` refers to; 0 or -1.
int _dup2(int from, int to);
