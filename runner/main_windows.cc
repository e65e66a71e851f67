// The Windows entry: the C runtime of a Unicode GUI program calls wmain; it runs wWinMain as the
// system's own start-up would.
#include <windows.h>

#include "runner/entry.h"
#include "tessera_ui_script.h"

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
  const int exit_code = wWinMain(::GetModuleHandleW(nullptr), nullptr, CommandLineAfterProgram(), show_command);
  // A scripted UI side that failed or could not run ends the process with its code.
  if (exit_code == 0) return tessera_driver::ScriptResult().value_or(0);
  return exit_code;
}
