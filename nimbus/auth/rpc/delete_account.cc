// deleteAccount request.
#include "nimbus/auth/rpc/delete_account.h"

namespace nimbus::auth {

// Renders a body without an ID token; SetIdToken adds it later and renders again.
DeleteAccountRequest::DeleteAccountRequest(App& app, const char* api_key)
    : AuthRequest(app, true) {
  SetEndpoint("deleteAccount?key=", api_key);
  UpdatePostFields();
}

}  // namespace nimbus::auth
