// The steps every sign-in shares with linking and reauthentication: the credential check,
// the sign-in RPC with its account lookup, and how a result applies to its user.
#pragma once

#include <string>

#include "nimbus/auth/state/current_user.h"
#include "nimbus/util/status.h"

namespace nimbus::auth {

class AuthRequest;
class Credential;
struct AuthData;

// The credential checks of sign-in, linking and reauthentication, run on the caller's
// thread before any request: ok when `credential` may be used, else the auth error code
// (with a message, or none for the code's own). Never blocks.
Status CheckCredential(const Credential& credential);

// Performs a sign-in request answered by `Response` (VerifyPasswordResponse,
// SignUpNewUserResponse, VerifyCustomTokenResponse, EmailLinkSigninResponse or
// VerifyAssertionResponse) and then the account lookup. Blocks; scheduler thread only.
// result.error is set on failure.
template <typename Response>
AuthenticationResult RunSignIn(AuthData* data, AuthRequest& request);

// Performs a credential's request (verifyPassword, signUp when `linking` an e-mail
// credential, emailLinkSignin for an e-mail link one, else verifyAssertion) and then the
// account lookup. Blocks; scheduler
// thread only. result.error is set on failure.
AuthenticationResult RunCredentialSignIn(AuthData* data, AuthRequest& request,
                                         const std::string& provider, bool linking);

// Performs a verifyAssertion request and then the account lookup. Blocks; scheduler
// thread only. result.error is set on failure (6 for an answer needing confirmation).
AuthenticationResult RunVerifyAssertion(AuthData* data, AuthRequest& request);

// How a reauthentication (`same_account`: the sign-in must be `uid`'s own) or a federated
// link applies its sign-in `result` to the user `uid` it was called for: a server that
// disowned them signs them out; nobody signed in, somebody else signed in, or (with
// `same_account`) another account signed in fail; otherwise the result is installed as
// UpdateCurrentUser does, the user stored and `out` filled. The code to fail with, or 0.
// Any thread.
[[nodiscard]] int ApplyResultForUser(AuthData* data, const std::string& uid,
                                     const AuthenticationResult& result, bool same_account,
                                     AuthResult* out);

}  // namespace nimbus::auth
