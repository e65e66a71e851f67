// Finding the auth client a call addresses.
#include "bridges/auth/auth_lookup.h"

#include "nimbus/app/app.h"

namespace nimbus_auth_windows {

nimbus::auth::Auth* LookUpAuth(const AuthBridgeNimbusApp& app, std::optional<TesseraError>* error) {
  // The registry takes C strings: a name with a NUL would reach the app named by its start.
  const std::string& name = app.app_name();
  if (name.find('\0') != std::string::npos) {
    *error = TesseraError("app-not-found", "No Nimbus app has a name with a NUL character.");
    return nullptr;
  }
  nimbus::App* found = nimbus::App::GetInstance(name.c_str());
  if (found == nullptr) {
    *error = TesseraError("app-not-found", "No Nimbus app named \"" + app.app_name() +
                                               "\" exists; create it with initializeApp before using auth.");
    return nullptr;
  }
  return nimbus::auth::Auth::GetAuth(found);
}

}  // namespace nimbus_auth_windows
