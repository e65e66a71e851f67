// The process entry of the GUI executable, also called by the Linux entry.
#ifndef RUNNER_ENTRY_H_
#define RUNNER_ENTRY_H_

#include <windows.h>

// Runs the host: console, COM, the Tessera window and the message loop. Returns 0 after
// the loop ends normally, 1 when the window cannot be created. Main thread, once.
int APIENTRY wWinMain(HINSTANCE instance, HINSTANCE prev, wchar_t* command_line, int show_command);

// Runs wWinMain for this process and returns the process exit code: wWinMain's failure, else
// the code of a scripted UI side that failed, did not reach its end or could not run, else 0.
// Main thread, once.
int RunHostProcess(wchar_t* command_line, int show_command);

#endif  // RUNNER_ENTRY_H_
