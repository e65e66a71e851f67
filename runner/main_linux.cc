// The Linux entry: hands argv to the Win32 stand-in as the process command line and runs the host.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "runner/entry.h"
#include "tessera_ui_script.h"
#include "win32_ui_testing.h"

namespace {

// Invalid UTF-8 becomes U+FFFD, unless `strict`: then nothing.
std::optional<std::wstring> Widen(const char* text, bool strict) {
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  const int size = MultiByteToWideChar(CP_UTF8, flags, text, -1, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_UTF8, flags, text, -1, out.data(), size) == 0) return std::nullopt;
  out.pop_back();  // the terminator
  return out;
}

// The argument that names the script as the engine picks it (the one after the first
// "--script", or the first "--script=<path>"), and where its path starts; -1 for none.
int ScriptArgument(int argc, char** argv, size_t* offset) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--script") == 0) {
      *offset = 0;
      return i + 1 < argc ? i + 1 : -1;
    }
    if (std::strncmp(argv[i], "--script=", 9) == 0) {
      *offset = 9;
      return i;
    }
  }
  return -1;
}

// Bytes outside printable ASCII as \xNN, so the report shows what the path holds.
std::string Escaped(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x20 || byte >= 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  size_t offset = 0;
  const int script = ScriptArgument(argc, argv, &offset);
  std::vector<std::wstring> arguments;
  for (int i = 0; i < argc; ++i) {
    // The script path is converted strictly: a replacement character would name another file.
    std::optional<std::wstring> wide = Widen(argv[i], i == script);
    if (!wide && i != script) wide.emplace();
    if (!wide) {
      std::cerr << "script " << Escaped(argv[i] + offset) << ": the path is not valid UTF-8" << std::endl;
      return tessera_driver::kScriptUnusable;
    }
    arguments.push_back(std::move(*wide));
  }
  const std::wstring command_line = win32_stub::QuoteCommandLine(arguments);
  win32_stub::SetCommandLine(command_line.c_str());
  return RunHostProcess(GetCommandLineW(), SW_SHOWNORMAL);
}
