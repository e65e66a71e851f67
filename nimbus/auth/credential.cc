// Credential handle and the request a credential becomes.
#include "nimbus/auth/credential.h"

#include <optional>
#include <string>

#include "nimbus/auth/email_link.h"
#include "nimbus/auth/provider_credentials.h"
#include "nimbus/auth/provider_ids.h"
#include "nimbus/auth/rpc/email_link_signin.h"
#include "nimbus/auth/rpc/sign_up.h"
#include "nimbus/auth/rpc/verify_assertion.h"
#include "nimbus/auth/rpc/verify_password.h"
#include "nimbus/log/log.h"

namespace nimbus::auth {

std::string Credential::provider() const {
  if (impl_ == nullptr) {
    LogError("is_valid()");
    LogMisuse("Credential doesn't have an valid impl");
    return std::string();
  }
  return impl_->provider();
}

std::unique_ptr<AuthRequest> MakeCredentialRequest(const AuthCredential* credential, App& app,
                                                   const char* api_key, bool linking) {
  if (credential == nullptr) {
    LogMisuse("credential");
    return nullptr;
  }
  const std::string provider = credential->provider();
  if (provider == kPhoneProviderId) {
    LogMisuse("provider != kPhoneAuthProdiverId");
    return nullptr;
  }
  if (provider == kEmailPasswordProviderId) {
    const auto* email = dynamic_cast<const EmailAuthCredential*>(credential);
    if (email == nullptr) {
      LogMisuse("email credential");
      return nullptr;
    }
    if (linking) {
      return std::make_unique<SignUpRequest>(app, api_key, email->email().c_str(),
                                             email->password().c_str());
    }
    return std::make_unique<VerifyPasswordRequest>(app, api_key, email->email().c_str(),
                                                   email->password().c_str());
  }
  if (provider == kEmailLinkSignInMethod) {
    // Linking differs only by the ID token, which the token step adds.
    const auto* link = dynamic_cast<const EmailLinkAuthCredential*>(credential);
    const std::optional<std::string> code =
        link != nullptr ? SignInLinkCode(link->link()) : std::nullopt;
    if (!code) {
      LogMisuse("e-mail link credential with a sign-in link");
      return nullptr;
    }
    return std::make_unique<EmailLinkSigninRequest>(app, api_key, link->email().c_str(),
                                                    code->c_str());
  }
  const auto* federated = dynamic_cast<const IdentityProviderCredential*>(credential);
  if (federated == nullptr) {
    LogMisuse("identity provider credential");
    return nullptr;
  }
  return federated->MakeVerifyAssertionRequest(app, api_key);
}

}  // namespace nimbus::auth
