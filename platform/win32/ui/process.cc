// Win32 stand-in: consoles, the command line and its splitting, local memory, CRT stream calls.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shellapi.h>
#include <string>
#include <utility>
#include <vector>

#include <io.h>

#include "win32_ui_testing.h"

namespace {

// Models a process's console and command line in memory and maps the CRT stream calls onto POSIX
// ones. A test sets the scene through the win32_stub functions; the Win32 functions then read and
// change the same ProcessState under its mutex. AllocConsole has to succeed before freopen_s can
// open CONOUT$, which then lands in the configured screen file. QuoteCommandLine writes lines by
// the rules that Split reads them with, and CommandLineToArgvW packs the split result into a block
// that LocalFree releases.
struct ProcessState {
  std::mutex mu;
  win32_stub::ConsoleSetup console;
  bool has_console = false;
  bool allocated = false;  // the console is one AllocConsole made
  int alloc_count = 0;
  std::wstring command_line;
  bool fail_next_split = false;
};

ProcessState& Process() {
  static ProcessState* const state = new ProcessState();  // lives until the process ends
  return *state;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Splits after the program element, following the rules in shellapi.h.
std::vector<std::wstring> Split(const wchar_t* line) {
  std::vector<std::wstring> args;
  const wchar_t* p = line;
  std::wstring program;
  // The program element has no escapes: backslashes are plain text and the next quote ends it.
  // "C:\a b\x.exe" y gives C:\a b\x.exe, and the scan goes on right behind the closing quote.
  if (*p == L'"') {
    ++p;
    while (*p != 0 && *p != L'"') program.push_back(*p++);
    if (*p == L'"') ++p;
  } else {
    while (*p != 0 && !IsBlank(*p)) program.push_back(*p++);
  }
  args.push_back(std::move(program));
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == 0) break;
    std::wstring arg;
    bool quoted = false;
    // A blank ends the argument only outside quotes. A lone "" still reaches the push below and
    // yields an empty argument.
    while (*p != 0 && (quoted || !IsBlank(*p))) {
      if (*p == L'\\') {
        size_t n = 0;
        while (*p == L'\\') {
          ++n;
          ++p;
        }
        // Backslashes escape only in front of a quote. Two and a quote give one backslash, and the
        // quote is left for the next round to open or close quoting; three and a quote give one
        // backslash and a literal quote.
        if (*p == L'"') {
          arg.append(n / 2, L'\\');
          if (n % 2 == 1) {
            arg.push_back(L'"');
            ++p;
          }
        } else {
          arg.append(n, L'\\');
        }
      } else if (*p == L'"') {
        ++p;
        if (quoted && *p == L'"') {
          arg.push_back(L'"');  // "" inside quotes: a literal quote, and the run ends
          ++p;
        }
        // After a doubled quote this closes the quoted part, so "a""b c" splits into a"b and c.
        quoted = !quoted;
      } else {
        arg.push_back(*p++);
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace

BOOL WINAPI AttachConsole(DWORD process_id) {
  auto& s = Process();
  std::lock_guard lock(s.mu);
  if (s.has_console) return FALSE;
  if (process_id == ATTACH_PARENT_PROCESS && !s.console.parent_console) return FALSE;
  s.has_console = true;
  // An attached console does not count as allocated, so freopen_s answers EBADF when asked for
  // CONOUT$ on it.
  s.allocated = false;
  return TRUE;
}

BOOL WINAPI AllocConsole() {
  auto& s = Process();
  std::lock_guard lock(s.mu);
  if (s.has_console || s.console.alloc_fails) return FALSE;
  s.has_console = true;
  s.allocated = true;
  ++s.alloc_count;
  return TRUE;
}

BOOL WINAPI FreeConsole() {
  auto& s = Process();
  std::lock_guard lock(s.mu);
  const bool had = s.has_console;
  s.has_console = s.allocated = false;
  return had ? TRUE : FALSE;
}

BOOL WINAPI IsDebuggerPresent() {
  std::lock_guard lock(Process().mu);
  return Process().console.debugger_present ? TRUE : FALSE;
}

LPWSTR WINAPI GetCommandLineW() {
  std::lock_guard lock(Process().mu);
  // Points into the stored string itself, so the result holds only until SetCommandLine changes
  // it.
  return Process().command_line.data();
}

LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR command_line, int* num_args) {
  if (command_line == nullptr || num_args == nullptr) return nullptr;
  {
    std::lock_guard lock(Process().mu);
    // The exchange clears the flag as it reads it: one failure is served and the next split works
    // again. Calls with null arguments have returned before this and do not use it up.
    if (std::exchange(Process().fail_next_split, false)) return nullptr;
  }
  std::vector<std::wstring> args =
      *command_line == 0 ? std::vector<std::wstring>{L"velmora.exe"} : Split(command_line);
  // One block: the pointer array (null-terminated), then the strings.
  size_t chars = 0;
  for (const auto& a : args) chars += a.size() + 1;
  // The extra slot is for the ending null: two arguments take three pointers, and the text starts
  // right behind them. With both in one allocation, a single LocalFree releases everything.
  const size_t table = (args.size() + 1) * sizeof(LPWSTR);
  auto* block = static_cast<char*>(std::malloc(table + chars * sizeof(wchar_t)));
  if (block == nullptr) return nullptr;
  auto** argv = reinterpret_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<wchar_t*>(block + table);
  for (size_t i = 0; i < args.size(); ++i) {
    argv[i] = text;
    std::wmemcpy(text, args[i].c_str(), args[i].size() + 1);
    text += args[i].size() + 1;
  }
  argv[args.size()] = nullptr;
  *num_args = static_cast<int>(args.size());
  return argv;
}

HLOCAL WINAPI LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

errno_t freopen_s(FILE** out, const char* path, const char* mode, FILE* stream) {
  if (out == nullptr || path == nullptr || mode == nullptr || stream == nullptr) return EINVAL;
  *out = nullptr;
  std::string target = path;
  if (target == "CONOUT$") {
    // The lock covers just the state lookup. The path is copied into target, so the file is opened
    // after the lock is gone.
    std::lock_guard lock(Process().mu);
    const auto& s = Process();
    if (!s.allocated || s.console.screen_path.empty()) return EBADF;
    target = s.console.screen_path;
    mode = "a";  // a console screen is a device: reopening keeps what is on it
  }
  FILE* reopened = std::freopen(target.c_str(), mode, stream);
  // Zero means success to the caller, so a failure that left errno at zero is reported as EBADF.
  if (reopened == nullptr) return errno != 0 ? errno : EBADF;
  *out = reopened;
  return 0;
}

int _fileno(FILE* stream) { return stream != nullptr ? fileno(stream) : -1; }

// POSIX dup2 returns the new descriptor, while callers of the CRT call expect zero on success.
int _dup2(int from, int to) { return dup2(from, to) < 0 ? -1 : 0; }

namespace win32_stub {

// Starts a fresh console scenario: no console held and the allocation count back at zero. The
// command line and a pending split failure stay as they were.
void SetConsoleForTesting(const ConsoleSetup& setup) {
  std::lock_guard lock(Process().mu);
  Process().console = setup;
  Process().has_console = Process().allocated = false;
  Process().alloc_count = 0;
}

bool HasConsoleForTesting() {
  std::lock_guard lock(Process().mu);
  return Process().has_console;
}

int AllocConsoleCountForTesting() {
  std::lock_guard lock(Process().mu);
  return Process().alloc_count;
}

void SetCommandLine(const wchar_t* command_line) {
  std::lock_guard lock(Process().mu);
  Process().command_line = command_line != nullptr ? command_line : L"";
}

std::wstring QuoteCommandLine(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::wstring& arg = arguments[i];
    if (i > 0) line.push_back(L' ');
    if (i == 0) {
      line.push_back(L'"');
      for (wchar_t c : arg) {
        // Split knows no escape for a quote in the program element, so quotes are dropped here.
        if (c != L'"') line.push_back(c);
      }
      line.push_back(L'"');
      continue;
    }
    // Backslashes alone need no quoting, since Split takes them literally unless a quote follows.
    // An empty argument must be quoted or it would vanish between the blanks.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    line.push_back(L'"');
    size_t backslashes = 0;
    for (wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      if (c == L'"') {
        // Doubles the pending backslashes and adds one for the quote. One backslash and a quote
        // become three backslashes and a quote, which Split turns back into the original pair.
        line.append(2 * backslashes + 1, L'\\');
      } else {
        line.append(backslashes, L'\\');
      }
      backslashes = 0;
      line.push_back(c);
    }
    line.append(2 * backslashes, L'\\');
    line.push_back(L'"');
  }
  return line;
}

void FailNextCommandLineSplitForTesting() {
  std::lock_guard lock(Process().mu);
  Process().fail_next_split = true;
}

}  // namespace win32_stub
