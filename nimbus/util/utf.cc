// UTF conversions over MultiByteToWideChar / WideCharToMultiByte (code page UTF-8, no flags).
#include "nimbus/util/utf.h"

#include <windows.h>

#include <climits>

namespace nimbus {
namespace {

// Converts text between UTF-8 and UTF-16 with the same steps in both directions: reject lengths
// the system calls cannot take, ask for the needed size, allocate, then convert. Failures come
// back as empty text plus a message, and the message is left untouched on success. A caller can
// therefore read an empty result as failure only if its input was not empty.
void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

}  // namespace

std::wstring Utf8ToNative(std::string_view utf8, std::string* error) {
  if (utf8.empty()) return std::wstring();
  // The system call takes its length as an int, so a larger size would be cut by the cast below.
  if (utf8.size() > INT_MAX) {
    SetError(error, "Utf8ToNative failed with code " + std::to_string(ERROR_INVALID_PARAMETER));
    return std::wstring();
  }
  const int in = static_cast<int>(utf8.size());
  // A zero output size makes the call only count units. Passing the input length explicitly keeps
  // embedded nulls and adds no terminator to the count.
  const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
  if (needed <= 0) {
    SetError(error, "Utf8ToNative failed with code " + std::to_string(GetLastError()));
    return std::wstring();
  }
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  const int converted = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, out.data(), needed);
  if (converted != needed) {
    SetError(error, "Utf8ToNative failed: MultiByteToWideChar returned " +
                        std::to_string(converted));
    return std::wstring();
  }
  return out;
}

std::string NativeToUtf8(const wchar_t* native, std::size_t length, std::string* error) {
  // A null pointer is treated as empty text, not as an error.
  if (native == nullptr || length == 0) return std::string();
  if (length > INT_MAX) {
    SetError(error, "NativeToUtf8 failed with code " + std::to_string(ERROR_INVALID_PARAMETER));
    return std::string();
  }
  const int in = static_cast<int>(length);
  // The last two arguments must be null for the UTF-8 code page. Sizes differ between the forms:
  // U+00E9 is one unit but two bytes.
  const int needed = WideCharToMultiByte(CP_UTF8, 0, native, in, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) {
    SetError(error, "NativeToUtf8 failed with code " + std::to_string(GetLastError()));
    return std::string();
  }
  std::string out(static_cast<std::size_t>(needed), '\0');
  const int converted =
      WideCharToMultiByte(CP_UTF8, 0, native, in, out.data(), needed, nullptr, nullptr);
  if (converted != needed) {
    SetError(error, "NativeToUtf8 failed: WideCharToMultiByte returned " +
                        std::to_string(converted));
    return std::string();
  }
  return out;
}

}  // namespace nimbus
