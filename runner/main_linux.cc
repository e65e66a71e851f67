// The Linux entry: hands argv to the Win32 stand-in as the process command line and runs the host.
#include <windows.h>

#include <string>
#include <vector>

#include "runner/entry.h"
#include "win32_ui_testing.h"

namespace {

std::wstring Widen(const char* text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (size <= 1) return std::wstring();
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
  out.pop_back();  // the terminator
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::wstring> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(Widen(argv[i]));
  const std::wstring command_line = win32_stub::QuoteCommandLine(arguments);
  win32_stub::SetCommandLine(command_line.c_str());
  return RunHostProcess(GetCommandLineW(), SW_SHOWNORMAL);
}
