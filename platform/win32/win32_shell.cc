// Win32 stand-in: the local application-data known folder, with a test override.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/win32/utf_units.h"
#include "win32_shell.h"

namespace {

struct KnownFolderState {
  std::mutex mutex;
  std::optional<std::wstring> override_folder;
  HRESULT forced_result = S_OK;
};

KnownFolderState& State() {
  static KnownFolderState* state = new KnownFolderState();  // never destroyed: used at exit
  return *state;
}

// The XDG data folder stands in for %LOCALAPPDATA%.
std::optional<std::string> DefaultFolderUtf8() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/share";
  return std::nullopt;
}

}  // namespace

HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID folder_id, DWORD /*flags*/, HANDLE /*token*/,
                                   PWSTR* path) {
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  if (!(folder_id == FOLDERID_LocalAppData)) return E_INVALIDARG;

  std::wstring folder;
  {
    KnownFolderState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.forced_result < 0) return state.forced_result;
    if (state.override_folder) {
      folder = *state.override_folder;
    } else {
      const std::optional<std::string> utf8 = DefaultFolderUtf8();
      if (!utf8 || !win32_stub::internal::Utf8ToWide(utf8->data(), utf8->size(),
                                                        /*strict=*/true, &folder)) {
        return E_FAIL;
      }
    }
  }
  auto* copy = static_cast<wchar_t*>(std::malloc((folder.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, folder.c_str(), (folder.size() + 1) * sizeof(wchar_t));
  *path = copy;
  return S_OK;
}

void WINAPI CoTaskMemFree(LPVOID memory) { std::free(memory); }

namespace win32_stub {

void SetLocalAppDataFolderForTesting(const wchar_t* folder) {
  KnownFolderState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (folder == nullptr) {
    state.override_folder.reset();
  } else {
    state.override_folder = std::wstring(folder);
  }
}

void SetKnownFolderResultForTesting(HRESULT result) {
  KnownFolderState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.forced_result = result;
}

}  // namespace win32_stub
