// UTF-8 <-> UTF-16 conversion through the platform's code-page calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nimbus {

// UTF-8 to UTF-16 (one wchar_t per UTF-16 unit). Empty input gives empty output. On failure
// returns empty text and, when error is not null, sets *error to
// "Utf8ToNative failed with code <n>" or "Utf8ToNative failed: MultiByteToWideChar returned <n>".
std::wstring Utf8ToNative(std::string_view utf8, std::string* error);

// UTF-16 (length units) to UTF-8, with the matching "NativeToUtf8 failed ..." errors.
std::string NativeToUtf8(const wchar_t* native, std::size_t length, std::string* error);
inline std::string NativeToUtf8(std::wstring_view native, std::string* error) {
  return NativeToUtf8(native.data(), native.size(), error);
}

}  // namespace nimbus
