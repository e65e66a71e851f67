// The Windows entry: the C runtime of a Unicode GUI program calls wmain; it runs the host with
// the command line and show command that the system's own start-up would hand to wWinMain.
#include <windows.h>

#include "runner/entry.h"

namespace {

// The command line after the program name, as WinMain receives it.
wchar_t* CommandLineAfterProgram() {
  wchar_t* p = ::GetCommandLineW();
  bool quoted = false;
  for (; *p != L'\0'; ++p) {
    if (*p == L'"') quoted = !quoted;
    if (!quoted && (*p == L' ' || *p == L'\t')) break;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

}  // namespace

int wmain(int, wchar_t**) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  ::GetStartupInfoW(&startup);
  const int show_command =
      (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWDEFAULT;
  return RunHostProcess(CommandLineAfterProgram(), show_command);
}
