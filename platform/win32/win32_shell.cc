// Win32 stand-in: the local application-data known folder, with a test override.
#include <sys/stat.h>

#include <cerrno>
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

// HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND): what the lookup answers for a missing folder.
constexpr HRESULT kPathNotFound = static_cast<HRESULT>(0x80070003u);

bool IsDirectory(const std::string& utf8) {
  struct stat info {};
  return stat(utf8.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A Windows profile always has its local data folder; the XDG one may not exist yet.
void CreateFolders(const std::string& utf8) {
  for (std::size_t slash = utf8.find('/', 1);; slash = utf8.find('/', slash + 1)) {
    const std::string prefix = utf8.substr(0, slash);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return;
    if (slash == std::string::npos) return;
  }
}

}  // namespace

HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID folder_id, DWORD flags, HANDLE /*token*/,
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
      CreateFolders(*utf8);
    }
  }
  // As on Windows, the folder must exist unless the caller asks not to verify it.
  if ((flags & KF_FLAG_DONT_VERIFY) == 0 && !folder.empty()) {
    std::string utf8;
    if (!win32_stub::internal::WideToUtf8(folder.data(), folder.size(), /*strict=*/true, &utf8) ||
        !IsDirectory(utf8)) {
      return kPathNotFound;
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
