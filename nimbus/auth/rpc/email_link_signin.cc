// emailLinkSignin request.
#include "nimbus/auth/rpc/email_link_signin.h"

#include "nimbus/log/log.h"

namespace nimbus::auth {

// Puts the address and the link's code into the table and renders once both are handled. A null
// one is logged but does not stop construction, so the request still exists without it.
EmailLinkSigninRequest::EmailLinkSigninRequest(App& app, const char* api_key, const char* email,
                                               const char* oob_code)
    : AuthRequest(app, true) {
  SetEndpoint("emailLinkSignin?key=", api_key);
  if (email != nullptr) {
    table().email = email;
  } else {
    LogError("No email given");
  }
  if (oob_code != nullptr) {
    table().oobCode = oob_code;
  } else {
    LogError("No oob code given.");
  }
  UpdatePostFields();
}

}  // namespace nimbus::auth
