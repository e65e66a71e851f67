// The back end of secure user-data storage: one opaque text value per key.
#pragma once

#include <string>

namespace nimbus::app::secure {

// Implementations are used from one thread at a time (the shared storage worker) and
// report their failures in the log, never to the caller.
class UserSecureInternal {
 public:
  virtual ~UserSecureInternal() = default;

  // The value stored under `key`, or "" when there is none or it cannot be read.
  virtual std::string LoadUserData(const std::string& key) = 0;
  // Replaces the value under `key`; an empty `data` deletes it. A save cut short leaves
  // the old value or the new one for the next load, never a mix.
  virtual void SaveUserData(const std::string& key, const std::string& data) = 0;
  // Removes the value under `key`.
  virtual void DeleteUserData(const std::string& key) = 0;
  // Removes every value of this store.
  virtual void DeleteAllData() = 0;
};

}  // namespace nimbus::app::secure
