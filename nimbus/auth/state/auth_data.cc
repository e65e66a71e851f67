// AuthData: construction and destruction where the platform state is complete.
#include "nimbus/auth/state/auth_data.h"

#include "nimbus/auth/state/auth_platform_state.h"
#include "nimbus/auth/flows/provider_flows.h"

namespace nimbus::auth {

AuthData::AuthData()
    : futures(kAuthFnCount), current_user(this),
      provider_flows(std::make_unique<ProviderFlows>()) {}

AuthData::~AuthData() = default;

}  // namespace nimbus::auth
