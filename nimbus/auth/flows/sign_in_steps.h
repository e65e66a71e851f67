// The sign-in RPC shared by the sign-in flows, linking and reauthentication.
#pragma once

#include <string>

#include "nimbus/auth/state/current_user.h"

namespace nimbus::auth {

class AuthRequest;
class Credential;
struct AuthData;

// The credential checks of sign-in, linking and reauthentication: 0 when `credential`
// may be used, else the code (and a message, or null for the code's own).
int CheckSignInCredential(const Credential& credential, const char** message);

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
