// createAuthUri request.
#include "nimbus/auth/rpc/create_auth_uri.h"

#include "nimbus/auth/service_hosts.h"
#include "nimbus/log/log.h"

namespace nimbus::auth {

// Fills the table with the identifier and a plain http continueUri on the loopback host, then
// renders the body. Rendering comes last because later table changes would not reach the body.
CreateAuthUriRequest::CreateAuthUriRequest(App& app, const char* api_key,
                                           const char* identifier)
    : AuthRequest(app, true) {
  SetEndpoint("createAuthUri?key=", api_key);
  if (identifier != nullptr) {
    table().identifier = identifier;
  } else {
    LogError("No identifier given.");
  }
  table().continueUri = std::string("http://") + kLoopbackHost;
  UpdatePostFields();
}

}  // namespace nimbus::auth
