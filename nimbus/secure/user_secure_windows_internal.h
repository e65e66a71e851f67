// Secure user data in the Credential Manager: one generic credential per 2560-byte chunk.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "nimbus/secure/user_secure_internal.h"
#include "nimbus/secure/value_lock.h"

namespace nimbus::app::secure {

// Credential names: "<app id>.nimbus.<domain>/<key>[<i>]" for chunk i of the value under
// key. While a save is under way the whole new value is first staged as
// "<...>/<key>[<i>]~" (written from the last chunk down, so chunk 0 exists only once the
// staged copy is whole); the next load or save finishes a save that was cut short.
//
// Every operation on a key holds that key's ValueLock, so processes sharing the store
// take turns: a load never sees another process's save half done, and a staged copy
// found under the lock was left by a writer that ended. When the lock cannot be had
// within the lock timeout (its holder is stuck) nothing is changed: a load reads
// without it, preferring a whole staged copy as always and finishing nothing; a save or
// delete is skipped (logged), leaving the value to the holder. DeleteAllData takes each
// key's lock in turn and skips (logs) the keys whose lock it cannot get.
// Not thread-safe: used from the shared storage worker; each call blocks that thread for
// at most the lock timeout plus the store calls.
class UserSecureWindowsInternal : public UserSecureInternal {
 public:
  static constexpr std::size_t kChunkSize = 2560;
  // A save takes milliseconds; a holder this slow is stuck.
  static constexpr std::chrono::milliseconds kLockTimeout{5000};
  // Largest value saved or loaded; anything longer is refused (saving, which also
  // removes the value it would have replaced) or treated as unreadable (loading), so a
  // damaged store cannot make a load grow without end.
  static constexpr std::size_t kMaxValueSize = 1 << 20;

  // `domain` and `app_id` are UTF-8; the namespace is app_id + ".nimbus." + domain.
  UserSecureWindowsInternal(const std::string& domain, const std::string& app_id,
                            std::chrono::milliseconds lock_timeout = kLockTimeout);

  std::string LoadUserData(const std::string& key) override;
  void SaveUserData(const std::string& key, const std::string& data) override;
  void DeleteUserData(const std::string& key) override;
  void DeleteAllData() override;

  // "<namespace>/<key>[<index>]".
  std::string CredentialName(const std::string& key, std::size_t index) const;
  // The staged copy's chunk name: CredentialName + "~".
  std::string StagedCredentialName(const std::string& key, std::size_t index) const;
  const std::string& name_space() const { return namespace_; }

 private:
  // Chunks 0, 1, ... until the first missing one; nullopt when chunk 0 is missing or a
  // read fails (logged unless `quiet_when_missing` and chunk 0 is simply absent).
  std::optional<std::string> ReadChunks(const std::string& key, bool staged,
                                        bool quiet_when_missing, const char* operation);
  // Writes chunks of `data` in the given order; false at the first failure (logged).
  bool WriteChunks(const std::string& key, bool staged, const std::string& data,
                   bool last_first, const char* operation);
  // Deletes chunk `from` and then every other chunk with a higher index (chunk `from`
  // first, so the value ends there at once). False when a delete fails (logged).
  // A missing chunk `from` is logged (debug) only with `log_missing_first`.
  bool DeleteChunksFrom(const std::string& key, bool staged, std::size_t from,
                        bool log_missing_first, const char* operation);
  // Makes the staged copy, if whole, the stored value. False if that failed.
  bool FinishStagedSave(const std::string& key, const char* operation,
                        std::optional<std::string>* staged_value);

  // The key's lock, with what became of it logged.
  ValueLock LockValue(const std::string& key, const char* operation) const;
  // DeleteUserData without taking the lock.
  void DeleteKey(const std::string& key, const char* operation);

  bool WriteCredential(const std::string& name, const char* data, std::size_t size,
                       const char* operation);
  // True when deleted or already absent (absence logged only if `log_missing`).
  bool DeleteCredential(const std::string& name, bool log_missing, const char* operation);

  std::string domain_;
  std::string namespace_;
  std::chrono::milliseconds lock_timeout_;
};

}  // namespace nimbus::app::secure
