// Finding the auth client a call addresses.
#include "bridges/auth/auth_lookup.h"

#include "nimbus/app/app.h"

namespace nimbus_auth_windows {

nimbus::auth::Auth* LookUpAuth(const AuthBridgeNimbusApp& app, std::optional<TesseraError>* error) {
  nimbus::App* found = nimbus::App::GetInstance(app.app_name().c_str());
  if (found == nullptr) {
    *error = TesseraError("app-not-found", "No Nimbus app named \"" + app.app_name() +
                                               "\" exists; create it with initializeApp before using auth.");
    return nullptr;
  }
  return nimbus::auth::Auth::GetAuth(found);
}

}  // namespace nimbus_auth_windows
