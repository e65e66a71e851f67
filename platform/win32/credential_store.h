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

 private:
  int dir_fd_ = -1;
};

// "<64 hex digits of SHA-256>.cred" over the type and the folded name: any name maps
// to one flat, fixed-length file name, so no target can name a path.
std::string CredentialFileName(DWORD type, const std::wstring& target_name);

}  // namespace win32_stub::internal
