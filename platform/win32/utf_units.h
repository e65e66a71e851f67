// Win32 stand-in internals: UTF-8 <-> UTF-16-unit conversion shared by the string and file calls.
#pragma once

#include <cstddef>
#include <string>

namespace win32_stub::internal {

// Each wchar_t is a UTF-16 unit; an element above U+FFFF (up to U+10FFFF) is one code point.
// Unpaired surrogates and out-of-range elements fail when strict, else become U+FFFD.
bool WideToUtf8(const wchar_t* text, std::size_t length, bool strict, std::string* out);

// Invalid sequences (overlong, surrogates, above U+10FFFF, truncated) fail when strict, else
// each maximal bad subpart becomes one U+FFFD. Non-BMP code points become surrogate pairs.
bool Utf8ToWide(const char* text, std::size_t length, bool strict, std::wstring* out);

// A NUL-terminated wide path as UTF-8 for the real filesystem, '\\' turned into '/'.
bool WidePathToUtf8(const wchar_t* path, std::string* out);

}  // namespace win32_stub::internal
