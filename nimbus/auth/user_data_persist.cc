// UserDataPersist: nothing stored; the initial load ends at once on the scheduler.
#include "nimbus/auth/user_data_persist.h"

#include "nimbus/auth/auth.h"
#include "nimbus/auth/auth_data.h"
#include "nimbus/auth/auth_platform_state.h"

namespace nimbus::auth {

UserDataPersist::UserDataPersist(std::string app_identifier)
    : app_identifier_(std::move(app_identifier)) {}

UserDataPersist::~UserDataPersist() = default;

void UserDataPersist::OnAuthStateChanged(Auth*) {}

void UserDataPersist::LoadUserData(AuthData* auth_data) {
  auth_data->platform->scheduler().Schedule(
      [auth_data] { NotifyAuthAndIdTokenListeners(auth_data); });
}

}  // namespace nimbus::auth
