// Win32 stand-in: CredWriteW / CredReadW / CredDeleteW / CredEnumerateW over the file store.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/credential_store.h"
#include "platform/win32/utf_units.h"
#include "wincred.h"
#include "win32_shell.h"

using win32_stub::internal::CredentialStore;
using win32_stub::internal::StoredCredential;

namespace {

// Setting this variable to an absolute path replaces the default store folder. The value is used
// as it stands, without kStoreFolderName appended.
constexpr char kStoreEnv[] = "VELMORA_CREDENTIAL_STORE";
constexpr char kStoreFolderName[] = "velmora-credentials";

// State shared by the whole process, guarded by its mutex. Functions whose names end in Locked
// don't take the mutex themselves: the caller must already hold it, and std::mutex can't be locked
// twice by one thread.
struct CredentialState {
  // Serialises every call in this process; other processes see whole files only.
  std::mutex mutex;
  std::optional<std::string> folder_override;  // UTF-8
  // At 0 each write or delete is refused; a positive value is the number of successful changes
  // still allowed.
  int changes_left = -1;                        // < 0: the stop seam is off
};

// The function-local static is initialised once even when several threads make the first call
// together.
CredentialState& State() {
  static CredentialState* state = new CredentialState();  // never destroyed: used at exit
  return *state;
}

// Picks the folder in a fixed order: test override, then environment variable, then the local
// application data folder. It is worked out afresh on each call, so a changed override takes
// effect on the next one. With a known folder of /data/share the result is
// /data/share/velmora-credentials.
std::optional<std::string> StoreFolderLocked(const CredentialState& state) {
  if (state.folder_override) return state.folder_override;
  const char* env = std::getenv(kStoreEnv);
  // A relative value is ignored rather than rejected, so the lookup goes on to the known folder
  // and the store never depends on the current directory.
  if (env != nullptr && env[0] == '/') return std::string(env);
  PWSTR known = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &known) != S_OK) {
    return std::nullopt;
  }
  std::string utf8;
  const bool converted = win32_stub::internal::WidePathToUtf8(known, &utf8);
  // Freed before the conversion result is checked, so the early return below doesn't leak it.
  CoTaskMemFree(known);
  if (!converted || utf8.empty()) return std::nullopt;
  return utf8 + "/" + kStoreFolderName;
}

// Opens the store with the state lock held; false with the last error set on failure.
bool OpenStoreLocked(const CredentialState& state, CredentialStore* store) {
  const std::optional<std::string> folder = StoreFolderLocked(state);
  // Having no usable folder is reported with the same code that the stop seam uses.
  const DWORD error = folder ? store->Open(*folder) : ERROR_NO_SUCH_LOGON_SESSION;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  return true;
}

// The stop seam: false (last error set) once the allowed number of changes is used up.
bool MayChangeLocked(const CredentialState& state) {
  if (state.changes_left == 0) {
    SetLastError(ERROR_NO_SUCH_LOGON_SESSION);
    return false;
  }
  return true;
}

// Called only after the store has accepted a change, so failed writes and deletes use up nothing.
// The guard keeps -1 (off) and 0 (used up) where they are. Starting from 2, a write and a delete
// succeed and the third change is refused.
void CountChangeLocked(CredentialState* state) {
  if (state->changes_left > 0) --state->changes_left;
}

// Lets a failing path set the last error and return in one statement; false converts to FALSE in
// the BOOL functions.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// Stops at limit + 1, which is enough to show that a text is too long without reading the rest.
// With a limit of 3, "abcdef" gives 4, and only the first four elements are read.
std::size_t Length(LPCWSTR text, std::size_t limit) {
  std::size_t length = 0;
  while (length <= limit && text[length] != 0) ++length;
  return length;
}

// Copies an optional text, failing when it is longer than `limit` units.
bool CopyText(LPCWSTR text, std::size_t limit, std::optional<std::wstring>* out) {
  // Null succeeds and leaves `out` untouched, so an absent text stays distinct from an empty one,
  // which becomes an engaged optional.
  if (text == nullptr) return true;
  const std::size_t length = Length(text, limit);
  if (length > limit) return false;
  *out = std::wstring(text, length);
  return true;
}

// FILETIME counts 100-nanosecond ticks from 1601, so the Unix time is divided down from
// nanoseconds and shifted by the distance between the epochs. One second after the Unix epoch adds
// 10,000,000 ticks.
std::uint64_t NowAsFileTime() {
  constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochAsFileTime +
         static_cast<std::uint64_t>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100);
}

// CRED_TYPE_MAXIMUM is an exclusive bound. Reads and deletes accept this whole range, while
// CredWriteW takes only CRED_TYPE_GENERIC.
bool ValidReadType(DWORD type) { return type >= CRED_TYPE_GENERIC && type < CRED_TYPE_MAXIMUM; }

// --- Packing a credential into caller-freed memory: record, texts, blob.
constexpr std::size_t kAlign = alignof(CREDENTIALW) > alignof(PCREDENTIALW)
                                   ? alignof(CREDENTIALW)
                                   : alignof(PCREDENTIALW);

// Rounds up to a multiple of kAlign. With an alignment of 8, 61 becomes 68 / 8 * 8 = 64, and 64
// stays 64.
std::size_t RoundUp(std::size_t size) { return (size + kAlign - 1) / kAlign * kAlign; }

// Counts the terminator, so an empty text still takes one wchar_t while an absent one takes
// nothing.
std::size_t TextBytes(const std::optional<std::wstring>& text) {
  return text ? (text->size() + 1) * sizeof(wchar_t) : 0;
}

// Must stay in step with what Pack writes: a field added there without being counted here would
// overrun the block. The rounding keeps the next record aligned when CredEnumerateW lays several
// end to end.
std::size_t PackedSize(const StoredCredential& c) {
  return RoundUp(sizeof(CREDENTIALW) + (c.target_name.size() + 1) * sizeof(wchar_t) +
                 TextBytes(c.comment) + TextBytes(c.target_alias) + TextBytes(c.user_name) +
                 c.blob.size());
}

// Copies the text with its terminator and moves the cursor past it. The returned pointer refers
// into the packed block, so it must not be freed separately.
LPWSTR PackText(const std::optional<std::wstring>& text, char** cursor) {
  if (!text) return nullptr;
  auto* out = reinterpret_cast<LPWSTR>(*cursor);
  std::memcpy(out, text->c_str(), (text->size() + 1) * sizeof(wchar_t));
  *cursor += (text->size() + 1) * sizeof(wchar_t);
  return out;
}

// Lays out `c` at `at` (aligned, PackedSize bytes available).
PCREDENTIALW Pack(const StoredCredential& c, char* at) {
  // Value-initialisation zeroes the fields not assigned below, and leaves the blob pointer null
  // when the blob is empty.
  auto* record = new (at) CREDENTIALW{};
  char* cursor = at + sizeof(CREDENTIALW);
  record->Flags = c.flags;
  record->Type = c.type;
  record->TargetName = PackText(c.target_name, &cursor);
  record->Comment = PackText(c.comment, &cursor);
  record->TargetAlias = PackText(c.target_alias, &cursor);
  record->UserName = PackText(c.user_name, &cursor);
  record->LastWritten.dwLowDateTime = static_cast<DWORD>(c.last_written);
  record->LastWritten.dwHighDateTime = static_cast<DWORD>(c.last_written >> 32);
  record->Persist = c.persist;
  record->CredentialBlobSize = static_cast<DWORD>(c.blob.size());
  // The blob comes last because its byte length can be odd; placed earlier, it could misalign the
  // wide texts.
  if (!c.blob.empty()) {
    record->CredentialBlob = reinterpret_cast<LPBYTE>(cursor);
    std::memcpy(cursor, c.blob.data(), c.blob.size());
  }
  return record;
}

bool MatchesFilter(const std::wstring& folded_name, const std::optional<std::wstring>& filter) {
  if (!filter) return true;
  if (!filter->empty() && filter->back() == L'*') {
    return folded_name.compare(0, filter->size() - 1, *filter, 0, filter->size() - 1) == 0 &&
           folded_name.size() >= filter->size() - 1;
  }
  return folded_name == *filter;
}

}  // namespace

// Checks and copies the caller's data before taking the lock, then opens the store, consults the
// stop seam and writes. The change is counted only if the write succeeds.
BOOL WINAPI CredWriteW(PCREDENTIALW Credential, DWORD Flags) {
  if ((Flags & ~static_cast<DWORD>(CRED_PRESERVE_CREDENTIAL_BLOB)) != 0) {
    return Fail(ERROR_INVALID_FLAGS);
  }
  if (Credential == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if ((Credential->Flags & ~static_cast<DWORD>(CRED_FLAGS_PROMPT_NOW | CRED_FLAGS_USERNAME_TARGET)) != 0) {
    return Fail(ERROR_INVALID_FLAGS);
  }
  StoredCredential record;
  record.flags = Credential->Flags;
  record.type = Credential->Type;
  record.persist = Credential->Persist;
  const bool preserve_blob = (Flags & CRED_PRESERVE_CREDENTIAL_BLOB) != 0;
  // A null blob pointer is accepted when the size is 0. With CRED_PRESERVE_CREDENTIAL_BLOB the
  // caller's blob fields are neither checked nor used.
  if (Credential->Type != CRED_TYPE_GENERIC || Credential->TargetName == nullptr ||
      Credential->Persist < CRED_PERSIST_SESSION || Credential->Persist > CRED_PERSIST_ENTERPRISE ||
      Credential->AttributeCount != 0 ||
      (!preserve_blob && Credential->CredentialBlobSize > 0 && Credential->CredentialBlob == nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!preserve_blob && Credential->CredentialBlobSize > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
    return Fail(RPC_X_BAD_STUB_DATA);
  }
  std::optional<std::wstring> target;
  if (!CopyText(Credential->TargetName, CRED_MAX_GENERIC_TARGET_NAME_LENGTH, &target) ||
      target->empty() || !CopyText(Credential->Comment, CRED_MAX_STRING_LENGTH, &record.comment) ||
      !CopyText(Credential->TargetAlias, CRED_MAX_STRING_LENGTH, &record.target_alias) ||
      !CopyText(Credential->UserName, CRED_MAX_USERNAME_LENGTH, &record.user_name)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  record.target_name = std::move(*target);
  if (!preserve_blob && Credential->CredentialBlobSize > 0) {
    record.blob.assign(reinterpret_cast<const char*>(Credential->CredentialBlob),
                       Credential->CredentialBlobSize);
  }
  record.last_written = NowAsFileTime();

  CredentialState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  CredentialStore store;
  if (!OpenStoreLocked(state, &store) || !MayChangeLocked(state)) return FALSE;
  // The stored blob is fetched under the same lock as the write, so no other call in this process
  // can replace it in between.
  if (preserve_blob) {
    StoredCredential existing;
    if (store.Read(record.type, record.target_name, &existing) == ERROR_SUCCESS) {
      record.blob = std::move(existing.blob);
    }
  }
  const DWORD error = store.Write(record);
  if (error != ERROR_SUCCESS) return Fail(error);
  CountChangeLocked(&state);
  return TRUE;
}

// The result is a single malloc block that the caller releases with CredFree. Once the arguments
// pass the first checks, *Credential is null on any failure.
BOOL WINAPI CredReadW(LPCWSTR TargetName, DWORD Type, DWORD Flags, PCREDENTIALW* Credential) {
  if (Flags != 0) return Fail(ERROR_INVALID_FLAGS);
  if (Credential == nullptr || TargetName == nullptr || !ValidReadType(Type)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *Credential = nullptr;
  std::optional<std::wstring> target;
  if (!CopyText(TargetName, CRED_MAX_GENERIC_TARGET_NAME_LENGTH, &target)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Filled under the lock and packed after it is released, which works because the record is a
  // local copy.
  StoredCredential record;
  {
    CredentialState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    CredentialStore store;
    if (!OpenStoreLocked(state, &store)) return FALSE;
    const DWORD error = store.Read(Type, *target, &record);
    if (error != ERROR_SUCCESS) return Fail(error);
  }
  void* memory = std::malloc(PackedSize(record));
  if (memory == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  *Credential = Pack(record, static_cast<char*>(memory));
  return TRUE;
}

BOOL WINAPI CredDeleteW(LPCWSTR TargetName, DWORD Type, DWORD Flags) {
  if (Flags != 0) return Fail(ERROR_INVALID_FLAGS);
  if (TargetName == nullptr || !ValidReadType(Type)) return Fail(ERROR_INVALID_PARAMETER);
  std::optional<std::wstring> target;
  if (!CopyText(TargetName, CRED_MAX_GENERIC_TARGET_NAME_LENGTH, &target)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  CredentialState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  CredentialStore store;
  // Opening comes first, so a store that can't be opened reports its own error even when the seam
  // has run out.
  if (!OpenStoreLocked(state, &store) || !MayChangeLocked(state)) return FALSE;
  const DWORD error = store.Delete(Type, *target);
  if (error != ERROR_SUCCESS) return Fail(error);
  CountChangeLocked(&state);
  return TRUE;
}

// Returns one block holding the pointer array followed by the packed records, so a single CredFree
// releases everything. Having no match is a failure with ERROR_NOT_FOUND, not an empty success.
BOOL WINAPI CredEnumerateW(LPCWSTR Filter, DWORD Flags, DWORD* Count, PCREDENTIALW** Credential) {
  if ((Flags & ~static_cast<DWORD>(CRED_ENUMERATE_ALL_CREDENTIALS)) != 0) {
    return Fail(ERROR_INVALID_FLAGS);
  }
  if (Count == nullptr || Credential == nullptr ||
      ((Flags & CRED_ENUMERATE_ALL_CREDENTIALS) != 0 && Filter != nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *Count = 0;
  *Credential = nullptr;
  std::optional<std::wstring> filter;
  if (!CopyText(Filter, CRED_MAX_GENERIC_TARGET_NAME_LENGTH, &filter)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // The filter is folded once here and each stored name in the loop below, so both sides are
  // compared in the same form.
  if (filter) filter = win32_stub::internal::FoldTargetName(*filter);

  std::vector<StoredCredential> all;
  {
    CredentialState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    CredentialStore store;
    if (!OpenStoreLocked(state, &store)) return FALSE;
    const DWORD error = store.List(&all);
    if (error != ERROR_SUCCESS) return Fail(error);
  }
  // These pointers refer to elements of `all`, which must not be resized from here on.
  std::vector<const StoredCredential*> matches;
  for (const auto& c : all) {
    if (MatchesFilter(win32_stub::internal::FoldTargetName(c.target_name), filter)) {
      matches.push_back(&c);
    }
  }
  if (matches.empty()) return Fail(ERROR_NOT_FOUND);

  // The array size is rounded up so that the first record starts aligned; the cursor below has to
  // start at this same offset.
  std::size_t total = RoundUp(matches.size() * sizeof(PCREDENTIALW));
  for (const auto* c : matches) total += PackedSize(*c);
  char* memory = static_cast<char*>(std::malloc(total));
  if (memory == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  auto** pointers = reinterpret_cast<PCREDENTIALW*>(memory);
  char* cursor = memory + RoundUp(matches.size() * sizeof(PCREDENTIALW));
  for (std::size_t i = 0; i < matches.size(); ++i) {
    pointers[i] = Pack(*matches[i], cursor);
    cursor += PackedSize(*matches[i]);
  }
  *Count = static_cast<DWORD>(matches.size());
  *Credential = pointers;
  return TRUE;
}

// One free is enough because CredReadW and CredEnumerateW both hand out the start of their malloc
// block.
void WINAPI CredFree(PVOID Buffer) { std::free(Buffer); }

namespace win32_stub::internal {

// Places the lock file for a named mutex in the credential store folder, so an override moves both
// together. Errors are returned, not set as the last error. `path` is filled in before the lock
// file is opened, so it is set even if that step fails.
DWORD OpenMutexLockFile(const std::wstring& mutex_name, int* fd, std::string* path) {
  CredentialState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  const std::optional<std::string> folder = StoreFolderLocked(state);
  CredentialStore store;
  const DWORD error = folder ? store.Open(*folder) : ERROR_NO_SUCH_LOGON_SESSION;
  if (error != ERROR_SUCCESS) return error;
  const std::string file_name = MutexLockFileName(mutex_name);
  *path = *folder + "/" + file_name;
  return store.OpenLockFile(file_name, fd);
}

}  // namespace win32_stub::internal

namespace win32_stub {

void SetCredentialStoreFolderForTesting(const wchar_t* folder) {
  CredentialState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Cleared first, so a null folder restores the normal lookup.
  state.folder_override.reset();
  std::string utf8;
  if (folder != nullptr && internal::WidePathToUtf8(folder, &utf8)) state.folder_override = utf8;
}

void StopCredentialChangesAfterForTesting(int changes) {
  CredentialState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Any negative count becomes -1, which turns the seam off; 0 refuses the very next change.
  state.changes_left = changes < 0 ? -1 : changes;
}

}  // namespace win32_stub
