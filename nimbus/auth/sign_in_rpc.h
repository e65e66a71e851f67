// The sign-in RPC shared by the sign-in flows, linking and reauthentication.
#pragma once

#include <string>

#include "nimbus/auth/authentication_result.h"
#include "nimbus/util/status.h"

namespace nimbus::auth {

class AuthRequest;
class Credential;
struct AuthData;

// The credential checks of sign-in, linking and reauthentication, run on the caller's
// thread before any request: ok when `credential` may be used, else the auth error code
// (with a message, or none for the code's own). Never blocks.
Status CheckCredential(const Credential& credential);

// Performs a credential's request (verifyPassword, signUp when `linking` an e-mail
// credential, emailLinkSignin for an e-mail link one, else verifyAssertion) and then the
// account lookup. Blocks; scheduler
// thread only. result.error is set on failure.
AuthenticationResult RunCredentialSignIn(AuthData* data, AuthRequest& request,
                                         const std::string& provider, bool linking);

// Performs a verifyAssertion request and then the account lookup. Blocks; scheduler
// thread only. result.error is set on failure (6 for an answer needing confirmation).
AuthenticationResult RunVerifyAssertion(AuthData* data, AuthRequest& request);

}  // namespace nimbus::auth
