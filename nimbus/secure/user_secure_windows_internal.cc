// Secure user data in the Credential Manager: chunked values, staged saves, error log.
#include "nimbus/secure/user_secure_windows_internal.h"

#include <windows.h>
// After windows.h: the SDK's wincred.h uses its types.
#include <wincred.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "nimbus/log/log.h"

namespace nimbus::app::secure {
namespace {

// Stores each user value in the Windows Credential Manager as a run of numbered credentials, one
// per chunk, and joins them again on load. A save first writes a complete staged copy under names
// ending in "~", then rewrites the value in place, trims the old tail and drops the copy.
// Whichever operation next gets the lock can therefore finish a save that was cut short. Chunk 0
// of a copy marks it as present, so it is staged last and deleted first. Public operations work
// under a per-key lock; without it a load still reads, while saves and deletes change nothing.
constexpr char kStagedSuffix[] = "~";

// Names are built as UTF-8; invalid UTF-8 is refused rather than replaced, so two keys
// can never fold into one credential.
std::optional<std::wstring> ToWide(const std::string& text) {
  // Handled apart because MultiByteToWideChar fails on a zero length, which would make an empty
  // text look like invalid UTF-8.
  if (text.empty()) return std::wstring();
  // The first call only measures. The length is passed explicitly, so no terminator is counted and
  // the string ends up exactly as long as the text.
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                          static_cast<int>(text.size()), wide.data(), size) != size) {
    return std::nullopt;
  }
  return wide;
}

// The reverse of ToWide, used on names read back from the store. A name with an unpaired surrogate
// gives nullopt instead of a replacement character, so it can't be mistaken for some other key.
std::optional<std::string> ToUtf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                       static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                          static_cast<int>(wide.size()), text.data(), size, nullptr,
                          nullptr) != size) {
    return std::nullopt;
  }
  return text;
}

// The name comes from the UI side (the app name), so a bad name is an error to log,
// never a reason to end the process.
void LogCredentialError(const char* operation, const std::string& name, DWORD error) {
  // The level follows how ordinary the outcome is: a missing credential is normal and only a debug
  // line, while a malformed call is an error. Callers also pass ERROR_INVALID_PARAMETER themselves
  // when a name can't be converted by ToWide.
  switch (error) {
    case ERROR_NOT_FOUND:
      LogDebug("%s: Credential %s not found", operation, name.c_str());
      break;
    case ERROR_NO_SUCH_LOGON_SESSION:
      LogWarning("%s: No logon session for credential %s", operation, name.c_str());
      break;
    case ERROR_INVALID_FLAGS:
      LogError("%s: Invalid flags for credential %s", operation, name.c_str());
      break;
    case ERROR_INVALID_PARAMETER:
      LogError("%s: Invalid paremeter for credential %s", operation, name.c_str());
      break;
    default:
      LogWarning("%s: Operation on credential %s failed with error %d", operation, name.c_str(),
                 static_cast<int>(error));
      break;
  }
}

// Rounds up, so a partly filled last chunk counts. With a chunk size of 1000, 2500 bytes would
// give 3499 / 1000 = 3, 2000 bytes give 2 and no bytes give 0. The result is also the index of the
// first stale chunk after a save.
std::size_t ChunkCount(const std::string& data) {
  return (data.size() + UserSecureWindowsInternal::kChunkSize - 1) /
         UserSecureWindowsInternal::kChunkSize;
}

// Owns what CredReadW / CredEnumerateW hand out.
struct CredFreeDeleter {
  // An enumeration's pointer array and its credentials come as one block, so one CredFree releases
  // them together and entries must not be freed singly.
  void operator()(void* buffer) const { CredFree(buffer); }
};

// The chunk index of `name` if it is "<prefix><digits>]" (+ "~" when staged).
std::optional<std::size_t> ChunkIndex(const std::wstring& name, const std::wstring& prefix,
                                      bool staged) {
  // Staged and in-place names never match each other's ending: "[12]~" doesn't end in "]", and
  // "[12]" doesn't end in "]~". The "~" here has to stay the same as kStagedSuffix.
  const std::wstring end = staged ? L"]~" : L"]";
  // The size test demands at least one digit and also keeps prefix and ending from overlapping, so
  // the subtraction below can't wrap.
  if (name.size() <= prefix.size() + end.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - end.size(), end.size(), end) != 0) {
    return std::nullopt;
  }
  const std::size_t digits = name.size() - prefix.size() - end.size();
  // Eighteen digits stay below 10^18, which fits in 64 bits, so the accumulation below needs no
  // overflow check there.
  if (digits > 18) return std::nullopt;
  std::size_t index = 0;
  for (std::size_t i = prefix.size(); i < prefix.size() + digits; ++i) {
    // Rejecting other characters keeps keys apart that share a beginning. With prefix "ns/k[", the
    // name "ns/k[1][0]" leaves "1][0" as its digits and is refused: it belongs to key "k[1]", not
    // to "k".
    if (name[i] < L'0' || name[i] > L'9') return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(name[i] - L'0');
  }
  return index;
}

}  // namespace

// Every credential name starts with namespace_, so changing its format would leave values already
// stored under names that are no longer looked up.
UserSecureWindowsInternal::UserSecureWindowsInternal(const std::string& domain,
                                                     const std::string& app_id,
                                                     std::chrono::milliseconds lock_timeout)
    : domain_(domain), namespace_(app_id + ".nimbus." + domain), lock_timeout_(lock_timeout) {}

// For app_id "app", domain "auth" and key "k", chunk 0 is "app.nimbus.auth/k[0]". ChunkIndex and
// DeleteAllData take this format apart again, so the three must change together.
std::string UserSecureWindowsInternal::CredentialName(const std::string& key,
                                                      std::size_t index) const {
  return namespace_ + "/" + key + "[" + std::to_string(index) + "]";
}

std::string UserSecureWindowsInternal::StagedCredentialName(const std::string& key,
                                                            std::size_t index) const {
  return CredentialName(key, index) + kStagedSuffix;
}

std::string UserSecureWindowsInternal::LoadUserData(const std::string& key) {
  static constexpr char kOperation[] = "LoadUserData";
  const ValueLock lock = LockValue(key, kOperation);
  std::optional<std::string> staged;
  if (lock.held()) {
    // The result is ignored because `staged` is filled before anything is moved, so the value is
    // at hand even when the move fails.
    FinishStagedSave(key, kOperation, &staged);
  } else {
    // Read only: the holder may be writing still, so its staged copy is left to it.
    staged = ReadChunks(key, /*staged=*/true, /*quiet_when_missing=*/true, kOperation);
  }
  // A whole staged copy is the newest value even if it could not be moved into place.
  if (staged) return *staged;
  // Every failure, from a missing value to an unreadable chunk, becomes "" here; only the log
  // tells them apart.
  return ReadChunks(key, /*staged=*/false, /*quiet_when_missing=*/false, "LoadUserData")
      .value_or(std::string());
}

void UserSecureWindowsInternal::SaveUserData(const std::string& key, const std::string& data) {
  static constexpr char kOperation[] = "SaveUserData";
  const ValueLock lock = LockValue(key, kOperation);
  if (!lock.held()) return;
  if (data.empty()) {
    DeleteKey(key, "DeleteUserData");
    return;
  }
  // ReadChunks refuses anything above the same limit, so a larger value could be written but never
  // loaded. Exactly kMaxValueSize bytes is accepted.
  if (data.size() > kMaxValueSize) {
    LogError("%s: Value for %s is over %zu bytes", kOperation, CredentialName(key, 0).c_str(),
             kMaxValueSize);
    // The value it should replace is out of date: kept, it would come back at the next load.
    DeleteKey(key, "DeleteUserData");
    return;
  }
  // An earlier save cut short after staging: finish it, or keep its copy for later.
  std::optional<std::string> earlier;
  // On failure the in-place chunks may be half rewritten, leaving the staged copy as the only
  // whole value. Going on would delete it, so the new value is given up instead.
  if (!FinishStagedSave(key, kOperation, &earlier)) return;
  // Stage the whole value first: until chunk 0 of the copy exists, the old value stands.
  if (!DeleteChunksFrom(key, /*staged=*/true, 0, /*log_missing_first=*/false, kOperation)) return;
  // Staging starts from an empty set of "~" chunks, since an old chunk 0 would make the unfinished
  // copy look whole and old higher chunks would be appended to it on reading.
  if (!WriteChunks(key, /*staged=*/true, data, /*last_first=*/true, kOperation)) {
    DeleteChunksFrom(key, /*staged=*/true, 0, /*log_missing_first=*/false, kOperation);
    return;
  }
  // Then in place, and only then the stale tail; a failure here leaves the staged copy
  // for the next load.
  if (!WriteChunks(key, /*staged=*/false, data, /*last_first=*/false, kOperation) ||
      !DeleteChunksFrom(key, /*staged=*/false, ChunkCount(data), /*log_missing_first=*/false,
                        kOperation)) {
    return;
  }
  // The result doesn't matter: a copy that stays behind equals the value in place, and finishing
  // it later writes the same bytes again.
  DeleteChunksFrom(key, /*staged=*/true, 0, /*log_missing_first=*/false, kOperation);
}

void UserSecureWindowsInternal::DeleteUserData(const std::string& key) {
  static constexpr char kOperation[] = "DeleteUserData";
  const ValueLock lock = LockValue(key, kOperation);
  if (lock.held()) DeleteKey(key, kOperation);
}

void UserSecureWindowsInternal::DeleteKey(const std::string& key, const char* operation) {
  // The staged copy first: left behind, it would bring the value back.
  if (!DeleteChunksFrom(key, /*staged=*/true, 0, /*log_missing_first=*/false, operation)) return;
  // Reached only once the staged copy is gone. Asking for a missing first chunk to be logged makes
  // the deletion of an absent key visible at debug level.
  DeleteChunksFrom(key, /*staged=*/false, 0, /*log_missing_first=*/true, operation);
}

// Returns the lock whatever its status, with the outcome already logged, so callers must test
// held() before they change anything. The operation text also selects the message ending, which
// means renaming "LoadUserData" in the caller changes what is logged here.
ValueLock UserSecureWindowsInternal::LockValue(const std::string& key,
                                               const char* operation) const {
  ValueLock lock = ValueLock::Acquire(namespace_, key, lock_timeout_);
  const std::string name = CredentialName(key, 0);
  switch (lock.status()) {
    case ValueLock::Status::kHeld:
      break;
    case ValueLock::Status::kHeldAbandoned:
      LogWarning("%s: A process ended holding the lock of %s; what it left is taken up",
                 operation, name.c_str());
      break;
    case ValueLock::Status::kTimedOut:
      LogWarning("%s: The lock of %s is still held by another process after %lld ms; %s",
                 operation, name.c_str(), static_cast<long long>(lock_timeout_.count()),
                 std::string(operation) == "LoadUserData" ? "reading without it"
                                                          : "nothing changed");
      break;
    case ValueLock::Status::kFailed:
      LogWarning("%s: Cannot lock %s (error %d); %s", operation, name.c_str(),
                 static_cast<int>(lock.error()),
                 std::string(operation) == "LoadUserData" ? "reading without it"
                                                          : "nothing changed");
      break;
  }
  return lock;
}

void UserSecureWindowsInternal::DeleteAllData() {
  static constexpr char kOperation[] = "DeleteAllData";
  const std::string filter = namespace_ + "/*";
  const std::optional<std::wstring> wide_filter = ToWide(filter);
  if (!wide_filter) {
    LogCredentialError(kOperation, filter, ERROR_INVALID_PARAMETER);
    return;
  }
  DWORD count = 0;
  PCREDENTIALW* raw = nullptr;
  if (!CredEnumerateW(wide_filter->c_str(), 0, &count, &raw)) {
    LogCredentialError(kOperation, filter, GetLastError());
    return;
  }
  std::unique_ptr<PCREDENTIALW, CredFreeDeleter> list(raw);
  // Chunks of a key are deleted as that key, under its lock, so a wipe cannot cut into
  // another process's save; anything else matching the filter is deleted on its own.
  std::set<std::string> keys;
  std::vector<PCREDENTIALW> others;
  // Drops the "*" but keeps the "/", giving the offset at which the key begins in each name.
  const std::size_t prefix_size = wide_filter->size() - 1;
  for (DWORD n = 0; n < count; ++n) {
    const std::wstring name = raw[n]->TargetName;
    // The last bracket is the one that opens the index, as a key may contain brackets itself:
    // "ns/a[1][0]" is chunk 0 of key "a[1]".
    const std::size_t open = name.rfind(L'[');
    std::optional<std::string> key;
    // A bracket before prefix_size would belong to the namespace rather than to a chunk index.
    if (raw[n]->Type == CRED_TYPE_GENERIC && open != std::wstring::npos && open >= prefix_size) {
      const std::wstring prefix = name.substr(0, open + 1);
      if (ChunkIndex(name, prefix, /*staged=*/false) || ChunkIndex(name, prefix, /*staged=*/true)) {
        key = ToUtf8(name.substr(prefix_size, open - prefix_size));
      }
    }
    if (key) {
      // A set, because a key appears once per chunk, and perhaps again for staged chunks, but
      // needs locking and deleting once.
      keys.insert(*key);
    } else {
      // These pointers lead into the block owned by `list`, which has to outlive the last loop.
      others.push_back(raw[n]);
    }
  }
  for (const std::string& key : keys) {
    // The lock object lives for one iteration, so keys are locked one after another. A key whose
    // lock can't be had is skipped and keeps its value.
    const ValueLock lock = LockValue(key, kOperation);
    if (lock.held()) DeleteKey(key, kOperation);
  }
  for (PCREDENTIALW credential : others) {
    if (!CredDeleteW(credential->TargetName, credential->Type, 0)) {
      // Saved before ToUtf8 runs, as its own system calls may overwrite the last error.
      const DWORD error = GetLastError();
      LogCredentialError(kOperation, ToUtf8(credential->TargetName).value_or(std::string()), error);
    }
  }
}

// Reads chunks from index 0 until one is missing. Returns nullopt if chunk 0 is missing, a read
// fails or the total is too large, so a partial value is never returned after such an error.
std::optional<std::string> UserSecureWindowsInternal::ReadChunks(const std::string& key,
                                                                 bool staged,
                                                                 bool quiet_when_missing,
                                                                 const char* operation) {
  std::string value;
  for (std::size_t i = 0;; ++i) {
    const std::string name = staged ? StagedCredentialName(key, i) : CredentialName(key, i);
    const std::optional<std::wstring> wide = ToWide(name);
    if (!wide) {
      LogCredentialError(operation, name, ERROR_INVALID_PARAMETER);
      return std::nullopt;
    }
    PCREDENTIALW raw = nullptr;
    if (!CredReadW(wide->c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
      const DWORD error = GetLastError();
      // The first gap marks the end: with chunks 0 and 1 present, the read of chunk 2 fails and
      // both are returned joined. No chunk count is stored, which is why a shorter save must
      // remove the old tail.
      if (error == ERROR_NOT_FOUND && i > 0) return value;
      if (!(error == ERROR_NOT_FOUND && quiet_when_missing)) {
        LogCredentialError(operation, name, error);
      }
      return std::nullopt;
    }
    std::unique_ptr<CREDENTIALW, CredFreeDeleter> credential(raw);
    if (value.size() + credential->CredentialBlobSize > kMaxValueSize) {
      LogWarning("%s: Value under %s is over %zu bytes", operation, name.c_str(), kMaxValueSize);
      return std::nullopt;
    }
    // The blob is raw bytes with a length and no terminator, so embedded zero bytes survive.
    value.append(reinterpret_cast<const char*>(credential->CredentialBlob),
                 credential->CredentialBlobSize);
  }
}

// Stops at the first failure and leaves the chunks already written; the caller decides whether to
// remove them or rely on the staged copy.
bool UserSecureWindowsInternal::WriteChunks(const std::string& key, bool staged,
                                            const std::string& data, bool last_first,
                                            const char* operation) {
  const std::size_t count = ChunkCount(data);
  for (std::size_t n = 0; n < count; ++n) {
    // For three chunks, last_first gives 2, 1, 0, so chunk 0 appears only when the others are
    // there.
    const std::size_t i = last_first ? count - 1 - n : n;
    const std::size_t offset = i * kChunkSize;
    const std::size_t size = std::min(kChunkSize, data.size() - offset);
    const std::string name = staged ? StagedCredentialName(key, i) : CredentialName(key, i);
    if (!WriteCredential(name, data.data() + offset, size, operation)) return false;
  }
  return true;
}

bool UserSecureWindowsInternal::DeleteChunksFrom(const std::string& key, bool staged,
                                                 std::size_t from, bool log_missing_first,
                                                 const char* operation) {
  const std::string first = staged ? StagedCredentialName(key, from) : CredentialName(key, from);
  // Removing chunk `from` first makes the gap at which ReadChunks stops. Even if the rest of this
  // deletion is cut short, readers no longer see the higher chunks.
  if (!DeleteCredential(first, log_missing_first, operation)) return false;

  // Higher chunks: normally none past a hole, but a run cut short can leave some.
  const std::string prefix = namespace_ + "/" + key + "[";
  const std::optional<std::wstring> wide_prefix = ToWide(prefix);
  if (!wide_prefix) return false;
  DWORD count = 0;
  PCREDENTIALW* raw = nullptr;
  if (!CredEnumerateW((*wide_prefix + L"*").c_str(), 0, &count, &raw)) {
    const DWORD error = GetLastError();
    // Nothing matches the filter, so there is nothing left to delete.
    if (error == ERROR_NOT_FOUND) return true;
    LogCredentialError(operation, prefix + "*", error);
    return false;
  }
  std::unique_ptr<PCREDENTIALW, CredFreeDeleter> list(raw);
  for (DWORD n = 0; n < count; ++n) {
    const std::optional<std::size_t> index = ChunkIndex(raw[n]->TargetName, *wide_prefix, staged);
    // Chunk `from` is already gone and lower ones belong to the value being kept; names that
    // aren't chunks of this key are passed over.
    if (!index || *index <= from) continue;
    if (!CredDeleteW(raw[n]->TargetName, CRED_TYPE_GENERIC, 0) &&
        GetLastError() != ERROR_NOT_FOUND) {
      LogCredentialError(operation,
                         staged ? StagedCredentialName(key, *index) : CredentialName(key, *index),
                         GetLastError());
      return false;
    }
  }
  return true;
}

bool UserSecureWindowsInternal::FinishStagedSave(const std::string& key, const char* operation,
                                                 std::optional<std::string>* staged_value) {
  *staged_value = ReadChunks(key, /*staged=*/true, /*quiet_when_missing=*/true, operation);
  // With no readable staged copy there is nothing to finish, which counts as success and lets a
  // save go ahead.
  if (!*staged_value) return true;
  if (!WriteChunks(key, /*staged=*/false, **staged_value, /*last_first=*/false, operation) ||
      !DeleteChunksFrom(key, /*staged=*/false, ChunkCount(**staged_value),
                        /*log_missing_first=*/false, operation)) {
    // The staged copy is kept on purpose, so a later operation can try again from a whole value.
    return false;
  }
  DeleteChunksFrom(key, /*staged=*/true, 0, /*log_missing_first=*/false, operation);
  return true;
}

bool UserSecureWindowsInternal::WriteCredential(const std::string& name, const char* data,
                                                std::size_t size, const char* operation) {
  const std::optional<std::wstring> wide_name = ToWide(name);
  const std::optional<std::wstring> comment =
      ToWide("Nimbus " + domain_ + " persistent data for " + name);
  if (!wide_name || !comment) {
    LogCredentialError(operation, name, ERROR_INVALID_PARAMETER);
    return false;
  }
  CREDENTIALW credential{};
  credential.Flags = 0;
  credential.Type = CRED_TYPE_GENERIC;
  // The structure's fields aren't const, hence the casts. It only borrows the name, comment and
  // data, which must stay alive until CredWriteW returns.
  credential.TargetName = const_cast<LPWSTR>(wide_name->c_str());
  credential.Comment = const_cast<LPWSTR>(comment->c_str());
  credential.CredentialBlobSize = static_cast<DWORD>(size);
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(data));
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  // Overwrites a credential of the same name and type, so rewriting a value in place needs no
  // deletion first.
  if (!CredWriteW(&credential, 0)) {
    LogCredentialError(operation, name, GetLastError());
    return false;
  }
  return true;
}

bool UserSecureWindowsInternal::DeleteCredential(const std::string& name, bool log_missing,
                                                 const char* operation) {
  const std::optional<std::wstring> wide_name = ToWide(name);
  if (!wide_name) {
    LogCredentialError(operation, name, ERROR_INVALID_PARAMETER);
    return false;
  }
  if (CredDeleteW(wide_name->c_str(), CRED_TYPE_GENERIC, 0)) return true;
  const DWORD error = GetLastError();
  // A credential that is already absent counts as deleted. DeleteChunksFrom depends on this: after
  // a three-chunk save it asks for chunk 3, which usually doesn't exist.
  if (error == ERROR_NOT_FOUND) {
    if (log_missing) LogCredentialError(operation, name, error);
    return true;
  }
  LogCredentialError(operation, name, error);
  return false;
}

}  // namespace nimbus::app::secure
