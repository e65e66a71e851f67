// Win32 stand-in: ShellExecuteW records its calls and answers through a test handler.
#include <deque>
#include <memory>
#include <mutex>

#include <shellapi.h>

namespace {

// Launches nothing: a call is logged as a verb and file pair, then answered by the installed test
// handler or by a fixed default. The log and the handler share one mutex, which is released before
// the handler runs. Tests install a handler first, make calls, then read or clear the log.
constexpr std::size_t kMaxRecordedCalls = 1024;
// ShellExecuteW reports success with values above 32, so 42 reads as success and 2 as failure.
constexpr INT_PTR kDefaultResult = 42;
constexpr INT_PTR kFileNotFound = 2;

using Handler = std::function<INT_PTR(const std::wstring&, const std::wstring&)>;

struct ShellExecuteState {
  std::mutex mutex;
  std::deque<std::pair<std::wstring, std::wstring>> calls;
  // Shared, so a call already in its handler keeps it while a test replaces it.
  std::shared_ptr<const Handler> handler;
};

ShellExecuteState& State() {
  static ShellExecuteState* state = new ShellExecuteState();  // never destroyed: used at exit
  return *state;
}

}  // namespace

HINSTANCE WINAPI ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR, LPCWSTR, INT) {
  // A null file is refused before logging, so it leaves no record.
  if (file == nullptr) return reinterpret_cast<HINSTANCE>(kFileNotFound);
  std::wstring verb_text = verb != nullptr ? verb : L"";
  std::wstring file_text = file;
  std::shared_ptr<const Handler> handler;
  {
    ShellExecuteState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // At 1024 entries the oldest is dropped, so call 1025 pushes out call 1.
    if (state.calls.size() == kMaxRecordedCalls) state.calls.pop_front();
    state.calls.emplace_back(verb_text, file_text);
    handler = state.handler;
  }
  // Runs unlocked, so a handler may itself read the log or install another handler.
  const INT_PTR result = handler ? (*handler)(verb_text, file_text) : kDefaultResult;
  return reinterpret_cast<HINSTANCE>(result);
}

namespace win32_stub {

void SetShellExecuteHandlerForTesting(
    std::function<INT_PTR(const std::wstring& verb, const std::wstring& file)> handler) {
  // An empty function becomes a null pointer, which brings back the default result.
  auto shared = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
  ShellExecuteState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.handler = std::move(shared);
}

std::vector<std::pair<std::wstring, std::wstring>> ShellExecuteCalls() {
  ShellExecuteState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return {state.calls.begin(), state.calls.end()};
}

void ClearShellExecuteCallsForTesting() {
  ShellExecuteState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.calls.clear();
}

}  // namespace win32_stub
