// Win32 stand-in: splitting a command line into arguments; opening a document or address.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// Starts nothing: records (verb, file) (a null verb as "", the other arguments are ignored)
// and returns what the test handler returns, as the HINSTANCE Windows gives (above 32:
// success; 2 ERROR_FILE_NOT_FOUND, 5 access denied, 31 no association, ...). Without a
// handler it returns 42. A null file is not recorded and returns 2. The handler runs on the
// calling thread, without the stand-in's lock held. Any thread.
HINSTANCE WINAPI ShellExecuteW(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                               LPCWSTR directory, INT show);

namespace win32_stub {
// Process-wide, thread-safe. The handler decides each ShellExecuteW result; null restores the
// default (record only, 42).
void SetShellExecuteHandlerForTesting(
    std::function<INT_PTR(const std::wstring& verb, const std::wstring& file)> handler);
// Every recorded (verb, file) since the last clear, oldest first (at most 1024; older ones
// are dropped).
std::vector<std::pair<std::wstring, std::wstring>> ShellExecuteCalls();
void ClearShellExecuteCallsForTesting();
}  // namespace win32_stub
