// Credential: the copyable handle on a proof of identity handed to sign-in and linking.
#pragma once

#include <memory>
#include <string>

#include "nimbus/auth/auth_credential.h"

namespace nimbus::auth {

class AuthRequest;

// Copies share the implementation. An empty credential (no implementation) comes
// from a factory given null arguments; using it is a programming error.
class Credential {
 public:
  Credential() = default;
  explicit Credential(std::shared_ptr<const AuthCredential> impl) : impl_(std::move(impl)) {}

  // The implementation's provider id; on an empty credential an error log, the
  // misuse reported, and "".
  std::string provider() const;
  bool is_valid() const { return impl_ != nullptr; }
  // Always 0 and "" here: the factories report misuse through the log.
  int error_code() const { return error_code_; }
  const std::string& error_message() const { return error_message_; }

  const AuthCredential* impl() const { return impl_.get(); }
  const std::shared_ptr<const AuthCredential>& shared_impl() const { return impl_; }

 private:
  std::shared_ptr<const AuthCredential> impl_;
  int error_code_ = 0;
  std::string error_message_;
};

// The request a credential becomes: "password" gives verifyPassword (signUp when
// `linking`), "emailLink" emailLinkSignin with the link's code (the same when
// `linking`: the token step adds the ID token), any identity-provider credential its
// verifyAssertion request. A phone credential, an e-mail link credential whose link is
// no sign-in link (both refused before this point) or an empty one is reported as
// misuse and gives null. Caller's thread.
std::unique_ptr<AuthRequest> MakeCredentialRequest(const AuthCredential* credential, App& app,
                                                   const char* api_key, bool linking);

}  // namespace nimbus::auth
