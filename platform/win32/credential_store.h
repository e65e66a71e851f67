// Win32 stand-in internals: the on-disk credential store behind the Cred* calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32_types.h"

namespace win32_stub::internal {

// One stored credential. Absent optional texts were null pointers when written.
struct StoredCredential {
  DWORD flags = 0;
  DWORD type = 0;
  DWORD persist = 0;
  std::uint64_t last_written = 0;  // FILETIME units
  std::wstring target_name;
  std::optional<std::wstring> comment;
  std::optional<std::wstring> target_alias;
  std::optional<std::wstring> user_name;
  std::string blob;
};

// Target names compare without regard to ASCII case, as the real store does.
std::wstring FoldTargetName(const std::wstring& name);

// The store folder: opened (created 0700 when missing, tightened to 0700 when looser)
// for the duration of one call. All members return a Win32 error code
// (ERROR_SUCCESS on success). Not thread-safe: callers hold one process-wide lock.
class CredentialStore {
 public:
  CredentialStore() = default;
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;
  ~CredentialStore();

  // `folder` is the store path (UTF-8). Fails with ERROR_NO_SUCH_LOGON_SESSION when it
  // cannot be used (not a directory, another owner, unreachable).
  DWORD Open(const std::string& folder);

  DWORD Read(DWORD type, const std::wstring& target_name, StoredCredential* out) const;
  // Temporary file, flush, rename: a crash leaves the old credential or the new one.
  DWORD Write(const StoredCredential& credential) const;
  DWORD Delete(DWORD type, const std::wstring& target_name) const;
  // Every readable credential; unreadable or foreign files are skipped.
  DWORD List(std::vector<StoredCredential>* out) const;
  // Opens (creating it 0600 when missing) the lock file `file_name` in the folder, for
  // reading and writing, close-on-exec; *fd is the caller's. Lock files are never removed:
  // a lock file unlinked while another process waits on it would split the lock in two.
  DWORD OpenLockFile(const std::string& file_name, int* fd) const;

 private:
  int dir_fd_ = -1;
};

// "<64 hex digits of SHA-256>.cred" over the type and the folded name: any name maps
// to one flat, fixed-length file name, so no target can name a path.
std::string CredentialFileName(DWORD type, const std::wstring& target_name);

// "mutex-<64 hex digits of SHA-256>.lock" over the mutex name (exact, as Windows compares
// object names): a flat, fixed-length name no credential listing reads.
std::string MutexLockFileName(const std::wstring& mutex_name);

// The lock file of the named mutex in the store folder resolved as for the Cred* calls
// (defined with them): ERROR_SUCCESS with *fd (the caller's) and *path (the file's path,
// which identifies the object within this process), else the error the Cred* calls give.
DWORD OpenMutexLockFile(const std::wstring& mutex_name, int* fd, std::string* path);

}  // namespace win32_stub::internal
