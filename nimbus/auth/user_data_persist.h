// UserDataPersist: keeps the signed-in user across restarts.
#pragma once

#include <string>

#include "nimbus/auth/listener.h"

namespace nimbus::auth {

struct AuthData;

// Saves the current user on every auth-state change and loads it when the Auth
// starts. This version stores nothing: the load finds nothing and only ends the
// initial load.
class UserDataPersist : public AuthStateListener {
 public:
  explicit UserDataPersist(std::string app_identifier);
  ~UserDataPersist() override;

  void OnAuthStateChanged(Auth* auth) override;

  // Starts reading the stored user; when done, the listeners are told on the auth
  // scheduler (unless the Auth is being torn down). Once, from the creating thread.
  void LoadUserData(AuthData* auth_data);

 private:
  std::string app_identifier_;
};

}  // namespace nimbus::auth
