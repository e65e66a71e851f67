// AppDataDir over the shell's known-folder lookup and the directory calls.
#include "nimbus/util/app_data_dir.h"

#include <shlobj.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "nimbus/util/utf.h"

namespace nimbus {
namespace {

// Builds the path of an application's folder under the user's local application-data folder and
// can create it on the way. AppDataDir first rejects bad names, then asks the shell for the base
// folder, and only then touches the disk. SplitComponents supplies the parts for both the name
// check and the creation loop, and CreateOneDirectory handles one level at a time. Text is UTF-8
// at the interface and UTF-16 for the system calls.
struct TaskMemFree {
  void operator()(wchar_t* p) const { CoTaskMemFree(p); }
};

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// Cuts at "/" and drops empty pieces, so "a//b/" gives "a" and "b". The views point into the
// caller's text, which must outlive them.
std::vector<std::string_view> SplitComponents(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t slash = name.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? name.size() : slash;
    if (end > start) parts.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool CreateOneDirectory(const std::wstring& path, std::string* error) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  // Read at once, because later system calls, including those inside the conversion below, may
  // overwrite the last error.
  const DWORD code = GetLastError();
  const std::string utf8_path = NativeToUtf8(path, nullptr);
  if (code == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      SetError(error, "Could not create directory " + utf8_path);
      return false;
    }
    // The same error code covers a file of that name, so the attributes decide: a directory counts
    // as success.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    SetError(error, "Could not create directory " + utf8_path + ": non-directory already exists");
    return false;
  }
  SetError(error, "Could not create directory " + utf8_path);
  return false;
}

}  // namespace

std::string AppDataDir(const char* app_name, bool should_create, std::string* error) {
  if (app_name == nullptr || app_name[0] == '\0') {
    SetError(error, "AppDataDir failed: no app_name provided");
    return std::string();
  }
  const std::string_view name(app_name);
  if (name.find('\\') != std::string_view::npos) {
    SetError(error, "AppDataDir failed: app_name should not contain backward slashes");
    return std::string();
  }
  const std::vector<std::string_view> parts = SplitComponents(name);
  // Checked before any directory is made, so a rejected name leaves nothing behind on disk.
  for (std::string_view part : parts) {
    if (part == "." || part == "..") {
      SetError(error, "AppDataDir failed: app_name should not contain '.' or '..' components");
      return std::string();
    }
  }

  PWSTR raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &raw);
  // Takes ownership before the result is checked, since the shell's buffer must be freed with
  // CoTaskMemFree whether or not the call succeeded.
  std::unique_ptr<wchar_t, TaskMemFree> folder(raw);
  if (result < 0) {
    SetError(error, "Failed to find the local application data directory (error code: " +
                        std::to_string(result) + ")");
    return std::string();
  }
  if (folder == nullptr || folder.get()[0] == L'\0') return std::string();

  std::wstring path(folder.get());
  if (should_create) {
    for (std::string_view part : parts) {
      std::string convert_error;
      const std::wstring native = Utf8ToNative(part, &convert_error);
      // Parts are never empty, so an empty conversion can only mean failure.
      if (native.empty()) {
        SetError(error, convert_error);
        return std::string();
      }
      path += L"/" + native;
      // CreateDirectoryW makes only the last level, so parents come first: "a/b" creates "a", then
      // "a/b". A failure here leaves the levels already made in place.
      if (!CreateOneDirectory(path, error)) return std::string();
    }
  } else {
    std::string convert_error;
    const std::wstring native = Utf8ToNative(name, &convert_error);
    if (native.empty()) {
      SetError(error, convert_error);
      return std::string();
    }
    path += L"/" + native;
  }
  return NativeToUtf8(path, error);
}

}  // namespace nimbus
