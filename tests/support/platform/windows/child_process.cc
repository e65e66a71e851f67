// A second process for tests, on Windows: CreateProcessW of this module's own file.
#include "tests/support/child_process.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <iterator>

namespace velmora::testing {
namespace {

// Runs the test module's own file as a second process, limited to a gtest filter, and follows it
// through its process handle. Start converts the caller's UTF-8 variables to UTF-16, merges them
// with the inherited ones into one environment block and creates the process. Ended polls the
// handle and stores the exit code; Wait blocks and then lets Ended do the storing. The handle
// stays open until the destructor has seen the process end.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  }
  return wide;
}

// Variable names compare without regard to case on Windows.
std::wstring VariableName(const std::wstring& entry) {
  // The search starts at 1 because Windows keeps entries whose name begins with '=': "=C:=C:\src"
  // yields "=C:", not an empty name.
  std::wstring name = entry.substr(0, entry.find(L'=', 1));
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
  return name;
}

}  // namespace

struct ChildProcess::Native {
  HANDLE process = nullptr;
};

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& test_filter,
                                                  const std::vector<std::string>& environment) {
  std::vector<std::wstring> entries;
  for (const std::string& own : environment) entries.push_back(Wide(own));
  if (LPWCH block = GetEnvironmentStringsW(); block != nullptr) {
    // The block is a run of NUL-terminated strings closed by an empty one, so each step skips the
    // text and its NUL.
    for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
      bool replaced = false;
      for (std::size_t i = 0; i < environment.size(); ++i) {
        replaced = replaced || VariableName(entries[i]) == VariableName(e);
      }
      if (!replaced) entries.emplace_back(e);
    }
    FreeEnvironmentStringsW(block);
  }
  std::wstring block;
  for (const std::wstring& entry : entries) block += entry + L'\0';
  block += L'\0';

  wchar_t exe[32768];
  const DWORD length = GetModuleFileNameW(nullptr, exe, static_cast<DWORD>(std::size(exe)));
  // A length equal to the buffer size means that the path was cut off.
  if (length == 0 || length >= std::size(exe)) return nullptr;
  // The quotes keep a path with spaces together as one argument. CreateProcessW may write to the
  // command line, hence a modifiable string.
  std::wstring command_line = L"\"" + std::wstring(exe, length) + L"\" --gtest_filter=" +
                              Wide(test_filter);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe, command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info)) {
    return nullptr;
  }
  // Only the process handle is needed later; the thread handle would otherwise leak.
  CloseHandle(info.hThread);
  auto native = std::make_unique<Native>();
  native->process = info.hProcess;
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(native)));
}

bool ChildProcess::Ended() {
  if (ended_) return true;
  const DWORD waited = WaitForSingleObject(native_->process, 0);
  if (waited == WAIT_TIMEOUT) return false;
  ended_ = true;
  DWORD code = 0;
  // A failed wait or a failed query gives -1.
  exit_code_ = waited == WAIT_OBJECT_0 && GetExitCodeProcess(native_->process, &code)
                   ? static_cast<int>(code)
                   : -1;
  return true;
}

int ChildProcess::Wait() {
  if (!ended_) {
    WaitForSingleObject(native_->process, INFINITE);
    Ended();
  }
  return exit_code_;
}

ChildProcess::~ChildProcess() {
  // Termination is asynchronous, so the handle is closed only after Wait returns.
  if (!Ended()) TerminateProcess(native_->process, 1);
  Wait();
  CloseHandle(native_->process);
}

}  // namespace velmora::testing
