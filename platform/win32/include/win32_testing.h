// Win32 stand-in: test hooks that read and reset the stand-in's recorded state.
#pragma once

#include <string>
#include <vector>

namespace win32_stub {

// Every OutputDebugString text since the last clear, oldest first (UTF-8). The record
// keeps the most recent kMaxDebugOutputEntries texts only. Thread-safe.
inline constexpr std::size_t kMaxDebugOutputEntries = 4096;
std::vector<std::string> GetDebugOutput();
void ClearDebugOutput();

}  // namespace win32_stub
