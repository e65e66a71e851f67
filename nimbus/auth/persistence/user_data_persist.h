// UserDataPersist: keeps the signed-in user in secure storage across restarts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "nimbus/auth/listener.h"
#include "nimbus/future/future.h"
#include "nimbus/sched/plain_mutex.h"
#include "nimbus/sched/thread_annotations.h"

namespace nimbus::app::secure {
class UserSecureManager;
}  // namespace nimbus::app::secure

namespace nimbus::auth {

struct AuthData;

// Saves the current user on every auth-state change (deletes the stored copy when
// nobody is signed in) and loads it when the Auth starts. The record is stored under
// the app's name, in the store of `app_identifier` and the domain "auth". Owned by the
// Auth's platform state; destroying it writes queued saves and deletes (bounded wait).
class UserDataPersist : public AuthStateListener {
 public:
  explicit UserDataPersist(const std::string& app_identifier);
  ~UserDataPersist() override;

  // Saves or deletes as above; the storage work runs later on the storage worker.
  void OnAuthStateChanged(Auth* auth) override;

  // Stores the current user; nobody signed in: nothing happens and the future is
  // invalid. The same when the record would be the very text the load read and nothing
  // was saved or deleted since: the store holds it already (the first notification after
  // a restart whose token was still fresh). Any thread; takes the user lock briefly.
  // Nobody needs to wait for it.
  Future<void> SaveUserData(AuthData* auth_data);

  // Deletes the stored copy of this app's user.
  Future<void> DeleteUserData(AuthData* auth_data);

  // Starts reading the stored user. When read, it becomes the current user (no
  // notification), and a job on the auth scheduler freshens its token and then tells
  // the listeners, which ends the initial load. A record that cannot be decoded or
  // verified is logged as a warning and nobody is signed in (the first notification
  // then deletes it). Does nothing once the Auth is being destroyed, nor when somebody
  // signed in or out after the load began (their notification ended the initial load).
  // Once, at start.
  Future<std::string> LoadUserData(AuthData* auth_data);

 private:
  // The load's completion, on the storage worker.
  void OnLoaded(AuthData* auth_data, const Future<std::string>& loaded,
                std::uint64_t changes_at_start);

  // Before manager_: its destructor may still run the load's completion.
  PlainMutex loaded_mutex_;
  // What the load read, while no save or delete has been asked for since.
  std::optional<std::string> loaded_text_ NIMBUS_GUARDED_BY(loaded_mutex_);
  std::unique_ptr<app::secure::UserSecureManager> manager_;
};

// Stores the current user (the storage work runs on the storage worker) when the Auth keeps
// one. Any thread.
void StoreCurrentUser(AuthData* data);

}  // namespace nimbus::auth
