// Provider credentials: their verifyAssertion parameters and their factories.
#include "nimbus/auth/provider_credentials.h"

#include "nimbus/auth/provider_ids.h"
#include "nimbus/auth/rpc/verify_assertion.h"
#include "nimbus/log/log.h"

namespace nimbus::auth {
namespace {

// Builds provider credentials from C strings and later turns them into verifyAssertion requests. A
// Get...Credential factory checks its pointers, and Make wraps an immutable, shared credential
// object in a Credential. When the sign-in is sent, MakeVerifyAssertionRequest picks the request
// form that fits the stored tokens and adds the provider id. The two e-mail credentials have no
// such method, as they derive from AuthCredential directly and expose their fields instead. The
// factories test for null and do not validate the text itself.
template <typename T, typename... Args>
Credential Make(Args&&... args) {
  return Credential(std::make_shared<const T>(std::forward<Args>(args)...));
}

}  // namespace

std::string EmailAuthCredential::provider() const { return kEmailPasswordProviderId; }

// Differs from the password credential's id, so code that looks at provider() can tell the two
// e-mail forms apart.
std::string EmailLinkAuthCredential::provider() const { return kEmailLinkSignInMethod; }

std::string FacebookAuthCredential::provider() const { return kFacebookProviderId; }

std::unique_ptr<VerifyAssertionRequest> FacebookAuthCredential::MakeVerifyAssertionRequest(
    App& app, const char* api_key) const {
  return VerifyAssertionRequest::FromAccessToken(app, api_key, kFacebookProviderId,
                                                 access_token_.c_str());
}

std::string GitHubAuthCredential::provider() const { return kGitHubProviderId; }

std::unique_ptr<VerifyAssertionRequest> GitHubAuthCredential::MakeVerifyAssertionRequest(
    App& app, const char* api_key) const {
  return VerifyAssertionRequest::FromAccessToken(app, api_key, kGitHubProviderId,
                                                 token_.c_str());
}

std::string OrbitAuthCredential::provider() const { return kOrbitProviderId; }

std::unique_ptr<VerifyAssertionRequest> OrbitAuthCredential::MakeVerifyAssertionRequest(
    App& app, const char* api_key) const {
  // The choice is made on the stored strings, not on how the credential was built. When both are
  // empty, the request goes out in the access-token form with an empty token.
  if (!id_token_.empty()) {
    return VerifyAssertionRequest::FromIdToken(app, api_key, kOrbitProviderId,
                                               id_token_.c_str());
  }
  return VerifyAssertionRequest::FromAccessToken(app, api_key, kOrbitProviderId,
                                                 access_token_.c_str());
}

std::string TwitterAuthCredential::provider() const { return kTwitterProviderId; }

std::unique_ptr<VerifyAssertionRequest> TwitterAuthCredential::MakeVerifyAssertionRequest(
    App& app, const char* api_key) const {
  // The token and its secret travel together; this is the one provider here whose request carries
  // a secret.
  return VerifyAssertionRequest::FromAccessTokenAndOAuthSecret(app, api_key, kTwitterProviderId,
                                                               token_.c_str(), secret_.c_str());
}

// Unlike the fixed providers, the id comes from the caller, and the raw nonce goes along with
// either token. An empty nonce is passed on as "", not as null.
std::unique_ptr<VerifyAssertionRequest> OAuthCredential::MakeVerifyAssertionRequest(
    App& app, const char* api_key) const {
  if (!id_token_.empty()) {
    return VerifyAssertionRequest::FromIdToken(app, api_key, provider_id_.c_str(),
                                               id_token_.c_str(), raw_nonce_.c_str());
  }
  return VerifyAssertionRequest::FromAccessToken(app, api_key, provider_id_.c_str(),
                                                 access_token_.c_str(), raw_nonce_.c_str());
}

Credential GetEmailCredential(const char* email, const char* password) {
  if (email == nullptr || password == nullptr) {
    LogMisuse("email && password");
    return Credential();
  }
  return Make<EmailAuthCredential>(email, password);
}

Credential GetEmailLinkCredential(const char* email, const char* link) {
  if (email == nullptr || link == nullptr) {
    LogMisuse("email && link");
    return Credential();
  }
  return Make<EmailLinkAuthCredential>(email, link);
}

Credential GetFacebookCredential(const char* access_token) {
  if (access_token == nullptr) {
    LogMisuse("access_token");
    return Credential();
  }
  return Make<FacebookAuthCredential>(access_token);
}

Credential GetGitHubCredential(const char* token) {
  if (token == nullptr) {
    LogMisuse("token");
    return Credential();
  }
  return Make<GitHubAuthCredential>(token);
}

// Null is not asserted here, unlike in the other factories. ("id", "acc") keeps just "id" and
// drops the access token; ("", "acc") keeps "acc"; two nulls give a credential with both tokens
// empty, not an empty Credential.
Credential GetOrbitCredential(const char* id_token, const char* access_token) {
  if (id_token != nullptr && id_token[0] != '\0') return Make<OrbitAuthCredential>(id_token, "");
  if (access_token != nullptr) return Make<OrbitAuthCredential>("", access_token);
  return Make<OrbitAuthCredential>("", "");
}

Credential GetTwitterCredential(const char* token, const char* secret) {
  if (token == nullptr || secret == nullptr) {
    LogMisuse("token && secret");
    return Credential();
  }
  return Make<TwitterAuthCredential>(token, secret);
}

Credential GetOAuthCredential(const char* provider_id, const char* id_token,
                              const char* raw_nonce, const char* access_token) {
  if (provider_id == nullptr || id_token == nullptr || raw_nonce == nullptr) {
    LogMisuse("provider_id && id_token && raw_nonce");
    return Credential();
  }
  return Make<OAuthCredential>(provider_id, id_token, raw_nonce,
                               access_token != nullptr ? access_token : "");
}

Credential GetOAuthCredential(const char* provider_id, const char* id_token,
                              const char* access_token) {
  if (provider_id == nullptr || id_token == nullptr || access_token == nullptr) {
    LogMisuse("provider_id && id_token && access_token");
    return Credential();
  }
  return Make<OAuthCredential>(provider_id, id_token, "", access_token);
}

}  // namespace nimbus::auth
