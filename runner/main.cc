// wWinMain: console, COM, the project, the Tessera window and the message loop.
#include <objbase.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "embedding/tessera_project.h"
#include "runner/entry.h"
#include "runner/tessera_window.h"
#include "runner/utils.h"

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

  ::CoUninitialize();
  return EXIT_SUCCESS;
}
