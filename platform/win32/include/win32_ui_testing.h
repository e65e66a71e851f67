// Win32 stand-in: test hooks for windows, monitors, the registry, DWM, consoles and the command line.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace win32_stub {

// ---- Windows ----
struct WindowClassRecord {
  UINT style = 0;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  HINSTANCE instance = nullptr;
  bool has_background = false;
};
// The registered class of that name, if any.
std::optional<WindowClassRecord> GetWindowClassForTesting(const wchar_t* class_name);
// Every window created so far and not destroyed.
int LiveWindowCountForTesting();
// Class name and title of a live window (empty for others).
std::wstring GetWindowTitleForTesting(HWND window);
DWORD GetWindowStyleForTesting(HWND window);
// The integer resource id an icon handle was loaded from (0 for others).
int IconResourceIdForTesting(HICON icon);
// Drops every queued message and the quit flag.
void ClearMessageQueueForTesting();
// Messages queued now, oldest first.
std::vector<MSG> QueuedMessagesForTesting();

// ---- Monitors ----
// Adds a monitor with its rectangle and DPI and returns it.
HMONITOR AddMonitorForTesting(RECT area, UINT dpi);
// Sets a monitor's DPI (the primary one included).
void SetMonitorDpiForTesting(HMONITOR monitor, UINT dpi);
// Back to the one primary monitor at 96 DPI.
void ResetMonitorsForTesting();

// ---- Modules ----
// When false, LoadLibraryA("User32.dll") fails (an older system without the scaling entry).
void SetUser32AvailableForTesting(bool available);
// Windows passed to EnableNonClientDpiScaling, oldest first; and libraries not yet freed.
std::vector<HWND> NonClientDpiScaledWindowsForTesting();
int LoadedLibraryCountForTesting();

// ---- Registry (HKEY_CURRENT_USER and friends) ----
void SetRegistryDwordForTesting(HKEY key, const wchar_t* sub_key, const wchar_t* value, DWORD data);
void SetRegistryStringForTesting(HKEY key, const wchar_t* sub_key, const wchar_t* value, const wchar_t* data);
void ClearRegistryForTesting();

// ---- DWM ----
// The last value set for the attribute, as a 32-bit number (values of 4 bytes only).
std::optional<DWORD> GetDwmAttributeForTesting(HWND window, DWORD attribute);
// How many times DwmSetWindowAttribute succeeded for that window and attribute.
int DwmAttributeSetCountForTesting(HWND window, DWORD attribute);

// ---- Consoles ----
struct ConsoleSetup {
  bool parent_console = true;   // AttachConsole(ATTACH_PARENT_PROCESS) can succeed
  bool debugger_present = false;
  bool alloc_fails = false;
  std::string screen_path;      // file standing for a new console's screen
};
// Replaces the setup and forgets any console the process had.
void SetConsoleForTesting(const ConsoleSetup& setup);
bool HasConsoleForTesting();
int AllocConsoleCountForTesting();

// ---- Command line ----
// Sets the process command line that GetCommandLineW returns (the Linux entry calls it).
void SetCommandLine(const wchar_t* command_line);
// Builds a command line from arguments, quoting each one so that
// CommandLineToArgvW gives them back unchanged (quotes in the first one are dropped).
std::wstring QuoteCommandLine(const std::vector<std::wstring>& arguments);
// Makes the next CommandLineToArgvW fail.
void FailNextCommandLineSplitForTesting();

// ---- COM ----
// CoInitializeEx successes not yet matched by CoUninitialize on the calling thread.
int ComInitCountForTesting();

}  // namespace win32_stub
