// AuthData: construction and destruction where the platform state is complete.
#include "nimbus/auth/state/auth_data.h"

#include "nimbus/auth/state/auth_platform_state.h"

namespace nimbus::auth {

AuthData::AuthData() : futures(kAuthFnCount), current_user(this) {}

AuthData::~AuthData() = default;

}  // namespace nimbus::auth
