// Win32 stand-in: splitting a command line into arguments.
#pragma once

#include "win32_types.h"

// Splits with Windows' rules. The first element (the program) ends at the first blank or,
// when it starts with a quote, at the next quote, with backslashes taken literally. After
// it: blanks (space, tab) separate arguments; quotes group and are removed; inside quotes
// "" is one literal quote and ends the quoted run (unlike the C runtime since 2008, which
// keeps it open); 2n backslashes before a quote give n backslashes and the quote
// groups, 2n+1 give n backslashes and a literal quote; other backslashes are literal.
// An empty line yields the executable's path as the only element. Returns one block, freed
// with LocalFree; null (and no count) for a null count pointer or a null line.
LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR command_line, int* num_args);
