// Win32 stand-in: last-error slot, directory creation and attributes over POSIX calls.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/win32/utf_units.h"
#include "win32_file.h"

namespace {

// Answers Win32 file calls through POSIX ones. Each wide path is first turned into UTF-8 with
// forward slashes, then handed to mkdir, stat or fopen. The directory and attribute calls
// translate a failure into a Win32 code and store it in this per-thread slot; success leaves the
// slot as it was, so it is meaningful only right after a failure. _wfopen reports through errno
// instead.
thread_local DWORD g_last_error = ERROR_SUCCESS;

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

// For a path that does not exist: Windows tells a missing last component (file not found)
// from a missing folder on the way (path not found).
DWORD MissingPathError(const std::string& path) {
  // Trailing slashes go first, so "a/b/" is judged like "a/b" and its parent is "a", not "a/b".
  std::string parent = path;
  while (!parent.empty() && parent.back() == '/') parent.pop_back();
  const std::size_t slash = parent.find_last_of('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  // A slash at index 0 is kept: "/x" has the parent "/", while "/a/b" has "/a".
  parent.resize(slash == 0 ? 1 : slash);
  struct stat info {};
  return ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                     : ERROR_PATH_NOT_FOUND;
}

}  // namespace

DWORD WINAPI GetLastError() { return g_last_error; }

void WINAPI SetLastError(DWORD error) { g_last_error = error; }

BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES /*security*/) {
  std::string utf8;
  if (!win32_stub::internal::WidePathToUtf8(path, &utf8) || utf8.empty()) {
    SetLastError(path == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (::mkdir(utf8.c_str(), 0700) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR path) {
  std::string utf8;
  if (!win32_stub::internal::WidePathToUtf8(path, &utf8) || utf8.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat info {};
  if (::stat(utf8.c_str(), &info) != 0) {
    // Only ENOENT needs the second stat on the parent; ENOTDIR already says that a component on
    // the way is no folder.
    SetLastError(errno == ENOENT ? MissingPathError(utf8) : ErrorFromErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if ((info.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

FILE* _wfopen(const wchar_t* path, const wchar_t* mode) {
  std::string utf8_path;
  if (mode == nullptr || !win32_stub::internal::WidePathToUtf8(path, &utf8_path)) {
    errno = EINVAL;
    return nullptr;
  }
  std::string narrow_mode;
  for (const wchar_t* m = mode; *m != 0; ++m) {
    // Limiting the mode to printable ASCII keeps the cast to char below lossless.
    if (*m < 0x20 || *m > 0x7E) {
      errno = EINVAL;
      return nullptr;
    }
    narrow_mode.push_back(static_cast<char>(*m));
  }
  return std::fopen(utf8_path.c_str(), narrow_mode.c_str());
}
