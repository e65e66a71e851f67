// Win32 stand-in: UTF-8 and UTF-16 conversion with the Windows calling conventions.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/win32/utf_units.h"
#include "win32_file.h"
#include "win32_string.h"

namespace win32_stub::internal {
namespace {

// Converts between UTF-8 and wide text, and wraps the converters in the two Win32 calls. Wide text
// holds UTF-16 units even where wchar_t is wider, so code points above U+FFFF are written as
// surrogate pairs. A strict conversion stops at the first malformed sequence and returns false;
// otherwise each one becomes this replacement character. The Win32 calls check their arguments,
// convert the whole input into a temporary string and let CopyOut apply the size rules, so the
// caller's buffer is never partly filled.
constexpr char32_t kReplacement = 0xFFFD;

// Picks one to four bytes by the size of the code point: U+20AC falls in the three-byte range and
// gives E2 82 AC. It checks nothing itself; WideToUtf8 passes only values up to 0x10FFFF that are
// not surrogates.
void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// U+1F600 less 0x10000 is 0xF600; its upper ten bits give D83D and its lower ten give DE00.
void AppendUtf16(char32_t cp, std::wstring* out) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out->push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out->push_back(static_cast<wchar_t>(cp));
  }
}

}  // namespace

bool WideToUtf8(const wchar_t* text, std::size_t length, bool strict, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < length; ++i) {
    const auto unit = static_cast<std::uint32_t>(text[i]);
    char32_t cp = kReplacement;
    bool valid = true;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // At the end of the text the next unit reads as 0, which is no low surrogate, so a trailing
      // high surrogate counts as invalid without reading past the input.
      const auto next = i + 1 < length ? static_cast<std::uint32_t>(text[i + 1]) : 0u;
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment then steps over
        // the low surrogate.
        cp = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else {
        // The index stays on the high surrogate, so the unit after it is still decoded in its own
        // right.
        valid = false;
      }
    } else if ((unit >= 0xDC00 && unit <= 0xDFFF) || unit > 0x10FFFF) {
      valid = false;
    } else {
      cp = unit;
    }
    if (!valid && strict) return false;
    AppendUtf8(valid ? cp : kReplacement, out);
  }
  return true;
}

bool Utf8ToWide(const char* text, std::size_t length, bool strict, std::wstring* out) {
  out->clear();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::size_t i = 0;
  while (i < length) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      out->push_back(lead);
      ++i;
      continue;
    }
    int extra = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      cp = lead & 0x0F;
      // After E0, a second byte below A0 would encode a value under U+0800 in too many bytes; the
      // 0x90 limit after F0 does the same for values under U+10000.
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) lo = 0x90;
      // F4 90 would start at U+110000, past the last code point.
      if (lead == 0xF4) hi = 0x8F;
    } else {
      if (strict) return false;
      out->push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k, ++j) {
      const unsigned char lower = k == 0 ? lo : 0x80;
      const unsigned char upper = k == 0 ? hi : 0xBF;
      if (j >= length || bytes[j] < lower || bytes[j] > upper) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (bytes[j] & 0x3F);
    }
    if (!ok) {
      if (strict) return false;
      out->push_back(static_cast<wchar_t>(kReplacement));
      // The index j is at the byte that broke the sequence, or at the end. E2 82 41 thus gives one
      // replacement character and then "A".
      i = j;  // skip the maximal bad subpart
      continue;
    }
    AppendUtf16(cp, out);
    i = j;
  }
  return true;
}

// Conversion is strict because a replacement character would name a different file. Swapping
// separators afterwards, byte by byte, is sound: bytes of multi-byte UTF-8 sequences are all 0x80
// or above, so none can equal a backslash.
bool WidePathToUtf8(const wchar_t* path, std::string* out) {
  if (path == nullptr) return false;
  if (!WideToUtf8(path, std::wcslen(path), /*strict=*/true, out)) return false;
  for (char& c : *out) {
    if (c == '\\') c = '/';
  }
  return true;
}

}  // namespace win32_stub::internal

namespace {

// Both code pages are handled as UTF-8; the converters never learn which one was asked for.
bool SupportedCodePage(UINT code_page) { return code_page == CP_UTF8 || code_page == CP_ACP; }

// Windows' output rule for both conversions: size query on 0, else the whole
// result or ERROR_INSUFFICIENT_BUFFER.
template <typename Text, typename Char>
int CopyOut(const Text& converted, Char* out, int out_size) {
  if (converted.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int needed = static_cast<int>(converted.size());
  // The size query returns before the buffer is touched, so it may be null here.
  if (out_size == 0) return needed;
  if (out_size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(converted.begin(), converted.end(), out);
  return needed;
}

}  // namespace

int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi_byte, int multi_byte_size,
                               LPWSTR wide, int wide_size) {
  if (!SupportedCodePage(code_page) || multi_byte == nullptr || multi_byte_size == 0 ||
      wide_size < 0 || (wide_size > 0 && wide == nullptr) ||
      (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A negative size means NUL-terminated input, and the terminator is converted and counted too:
  // "ab" gives 3. With an explicit size exactly that many bytes are converted and no terminator is
  // added.
  const std::size_t length = multi_byte_size < 0 ? std::strlen(multi_byte) + 1
                                                 : static_cast<std::size_t>(multi_byte_size);
  std::wstring converted;
  if (!win32_stub::internal::Utf8ToWide(multi_byte, length,
                                           (flags & MB_ERR_INVALID_CHARS) != 0, &converted)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return CopyOut(converted, wide, wide_size);
}

int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_size,
                               LPSTR multi_byte, int multi_byte_size, LPCSTR default_char,
                               BOOL* used_default_char) {
  // The default-character arguments must be null, for CP_ACP as well, since both code pages
  // produce UTF-8.
  if (!SupportedCodePage(code_page) || wide == nullptr || wide_size == 0 || multi_byte_size < 0 ||
      (multi_byte_size > 0 && multi_byte == nullptr) || default_char != nullptr ||
      used_default_char != nullptr ||
      (flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::size_t length =
      wide_size < 0 ? std::wcslen(wide) + 1 : static_cast<std::size_t>(wide_size);
  std::string converted;
  if (!win32_stub::internal::WideToUtf8(wide, length, (flags & WC_ERR_INVALID_CHARS) != 0,
                                           &converted)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return CopyOut(converted, multi_byte, multi_byte_size);
}
