// Win32 stand-in: OutputDebugString recorded in memory for tests.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "win32_debug.h"
#include "win32_testing.h"

namespace {

struct DebugRecord {
  std::mutex mutex;
  std::deque<std::string> entries;
};

// Never destroyed, so output from static destructors at exit stays safe.
DebugRecord& Record() {
  static DebugRecord* record = new DebugRecord();
  return *record;
}

void Append(std::string text) {
  DebugRecord& record = Record();
  std::lock_guard<std::mutex> lock(record.mutex);
  if (record.entries.size() >= win32_stub::kMaxDebugOutputEntries) record.entries.pop_front();
  record.entries.push_back(std::move(text));
}

// One element per UTF-16 unit; surrogate pairs are joined, lone surrogates become U+FFFD.
// Elements above U+FFFF (possible with a 32-bit wchar_t) are taken as code points.
std::string WideToUtf8(const wchar_t* text) {
  std::string out;
  auto put = [&out](char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  for (const wchar_t* p = text; *p != 0; ++p) {
    char32_t unit = static_cast<char32_t>(*p);
    if (unit >= 0xD800 && unit <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      char32_t low = static_cast<char32_t>(*++p);
      put(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else {
      put(unit);
    }
  }
  return out;
}

}  // namespace

void WINAPI OutputDebugStringA(LPCSTR output_string) {
  if (output_string == nullptr) return;
  Append(output_string);
}

void WINAPI OutputDebugStringW(LPCWSTR output_string) {
  if (output_string == nullptr) return;
  Append(WideToUtf8(output_string));
}

namespace win32_stub {

std::vector<std::string> GetDebugOutput() {
  DebugRecord& record = Record();
  std::lock_guard<std::mutex> lock(record.mutex);
  return {record.entries.begin(), record.entries.end()};
}

void ClearDebugOutput() {
  DebugRecord& record = Record();
  std::lock_guard<std::mutex> lock(record.mutex);
  record.entries.clear();
}

}  // namespace win32_stub
