// AuthCredential: what a Credential holds; identity-provider ones build their request.
#pragma once

#include <memory>
#include <string>

namespace nimbus {
class App;
}  // namespace nimbus

namespace nimbus::auth {

class VerifyAssertionRequest;

// Immutable once built, so one may be shared by copies of a Credential on any thread.
class AuthCredential {
 public:
  virtual ~AuthCredential() = default;
  // The provider id ("password", a provider's id, ...).
  virtual std::string provider() const = 0;
};

// A credential proven with an identity provider's tokens: it becomes a
// verifyAssertion request whose postBody carries them.
class IdentityProviderCredential : public AuthCredential {
 public:
  // A new request for `app` with the provider id and the credential's parameters;
  // the body is final. Caller's thread.
  virtual std::unique_ptr<VerifyAssertionRequest> MakeVerifyAssertionRequest(
      App& app, const char* api_key) const = 0;
};

}  // namespace nimbus::auth
