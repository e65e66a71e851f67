// wWinMain (console, COM, the project, the Tessera window and the message loop) and the
// process exit code around it.
#include <objbase.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "embedding/tessera_project.h"
#include "nimbus/secure/user_secure_manager.h"
#include "runner/entry.h"
#include "runner/tessera_window.h"
#include "runner/utils.h"
#include "tessera_ui_script.h"

int APIENTRY wWinMain(HINSTANCE instance, HINSTANCE prev, wchar_t* command_line, int show_command) {
  // Output goes to the parent's console when there is one, or to a new console when
  // run under a debugger.
  AttachOrCreateConsole();

  // COM is initialised for the plugins that need it.
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  tessera::TesseraProject project(L"data");

  std::vector<std::string> command_line_arguments = GetCommandLineArguments();

  project.set_entry_point_arguments(std::move(command_line_arguments));

  TesseraWindow window(project);
  Win32Window::Point origin(10, 10);
  Win32Window::Size size(1280, 720);
  if (!window.Create(L"Velmora", origin, size)) {
    return EXIT_FAILURE;
  }
  window.SetQuitOnClose(true);

  ::MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }

  // Apps live until the process ends, so their storage managers never drain on their
  // own: the signed-in user's last save would die with the process.
  if (!nimbus::app::secure::UserSecureManager::FinishQueuedWork(std::chrono::seconds(5))) {
    ::OutputDebugStringW(L"Velmora: secure storage did not finish its queued work\n");
  }

  ::CoUninitialize();
  return EXIT_SUCCESS;
}

int RunHostProcess(wchar_t* command_line, int show_command) {
  // The engine runs the scripted UI side when the arguments name a script.
  tessera_driver::InstallScriptedUi();
  const int exit_code = wWinMain(::GetModuleHandleW(nullptr), nullptr, command_line, show_command);
  if (exit_code != 0) return exit_code;
  return tessera_driver::ScriptResult().value_or(0);
}
