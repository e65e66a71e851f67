// Process start-up helpers.
#include "runner/utils.h"

#include <windows.h>
// After windows.h: the SDK's shell header uses its macros.
#include <io.h>
#include <shellapi.h>
#include <stdio.h>

#include <cwchar>
#include <iostream>

#include "tessera_desktop.h"

// Prepares console output and turns the process command line into UTF-8 arguments. A new console
// is made only when attaching to the parent's fails and a debugger is present; otherwise the
// process goes on without one. The arguments are split as UTF-16 by the system and then converted
// one at a time.
void AttachOrCreateConsole() {
  if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::IsDebuggerPresent()) {
    CreateAndAttachConsole();
  }
}

void CreateAndAttachConsole() {
  // AllocConsole fails when the process already has a console; the streams are then left as they
  // are.
  if (!::AllocConsole()) return;
  FILE* unused;
  if (freopen_s(&unused, "CONOUT$", "w", stdout)) {
    _dup2(_fileno(stdout), 1);
  }
  if (freopen_s(&unused, "CONOUT$", "w", stderr)) {
    _dup2(_fileno(stdout), 2);
  }
  std::ios::sync_with_stdio(true);
  TesseraDesktopResyncOutputStreams();
}

std::vector<std::string> GetCommandLineArguments() {
  int argc;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return {};
  std::vector<std::string> command_line_arguments;
  // Element 0 is the program path.
  for (int i = 1; i < argc; i++) {
    command_line_arguments.push_back(Utf8FromUtf16(argv[i]));
  }
  ::LocalFree(argv);
  return command_line_arguments;
}

std::string Utf8FromUtf16(const wchar_t* utf16_string) {
  if (utf16_string == nullptr) return std::string();
  const int size =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16_string, -1, nullptr, 0, nullptr, nullptr);
  // The size includes the terminator; 0 means the query failed.
  if (size <= 1) return std::string();
  const int target_length = size - 1;
  const int input_length = static_cast<int>(std::wcslen(utf16_string));
  std::string utf8_string(static_cast<size_t>(target_length), '\0');
  // The explicit length leaves the terminator out, so "ab", sized as 3 by the query, fills exactly
  // the 2 bytes of the string.
  const int converted = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16_string, input_length,
                                              utf8_string.data(), target_length, nullptr, nullptr);
  if (converted == 0) return std::string();
  return utf8_string;
}
