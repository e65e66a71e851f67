// The credentials of each supported provider and the factories that build them.
#pragma once

#include <memory>
#include <string>

#include "nimbus/auth/auth_credential.h"
#include "nimbus/auth/credential.h"

namespace nimbus::auth {

class EmailAuthCredential : public AuthCredential {
 public:
  EmailAuthCredential(std::string email, std::string password)
      : email_(std::move(email)), password_(std::move(password)) {}
  std::string provider() const override;
  const std::string& email() const { return email_; }
  const std::string& password() const { return password_; }

 private:
  std::string email_;
  std::string password_;
};

// An address and the sign-in link mailed to it; it becomes an emailLinkSignin request
// with the link's code. Its provider id is the sign-in method, kEmailLinkSignInMethod.
class EmailLinkAuthCredential : public AuthCredential {
 public:
  EmailLinkAuthCredential(std::string email, std::string link)
      : email_(std::move(email)), link_(std::move(link)) {}
  std::string provider() const override;
  const std::string& email() const { return email_; }
  const std::string& link() const { return link_; }

 private:
  std::string email_;
  std::string link_;
};

class FacebookAuthCredential : public IdentityProviderCredential {
 public:
  explicit FacebookAuthCredential(std::string access_token)
      : access_token_(std::move(access_token)) {}
  std::string provider() const override;
  std::unique_ptr<VerifyAssertionRequest> MakeVerifyAssertionRequest(
      App& app, const char* api_key) const override;

 private:
  std::string access_token_;
};

class GitHubAuthCredential : public IdentityProviderCredential {
 public:
  explicit GitHubAuthCredential(std::string token) : token_(std::move(token)) {}
  std::string provider() const override;
  std::unique_ptr<VerifyAssertionRequest> MakeVerifyAssertionRequest(
      App& app, const char* api_key) const override;

 private:
  std::string token_;
};

// Sends the ID token when there is one, else the (possibly empty) access token.
class OrbitAuthCredential : public IdentityProviderCredential {
 public:
  OrbitAuthCredential(std::string id_token, std::string access_token)
      : id_token_(std::move(id_token)), access_token_(std::move(access_token)) {}
  std::string provider() const override;
  std::unique_ptr<VerifyAssertionRequest> MakeVerifyAssertionRequest(
      App& app, const char* api_key) const override;

 private:
  std::string id_token_;
  std::string access_token_;
};

class TwitterAuthCredential : public IdentityProviderCredential {
 public:
  TwitterAuthCredential(std::string token, std::string secret)
      : token_(std::move(token)), secret_(std::move(secret)) {}
  std::string provider() const override;
  std::unique_ptr<VerifyAssertionRequest> MakeVerifyAssertionRequest(
      App& app, const char* api_key) const override;

 private:
  std::string token_;
  std::string secret_;
};

// Any OAuth or OpenID provider: the ID token when there is one, else the access
// token; then the raw nonce when there is one.
class OAuthCredential : public IdentityProviderCredential {
 public:
  OAuthCredential(std::string provider_id, std::string id_token, std::string raw_nonce,
                  std::string access_token)
      : provider_id_(std::move(provider_id)),
        id_token_(std::move(id_token)),
        raw_nonce_(std::move(raw_nonce)),
        access_token_(std::move(access_token)) {}
  std::string provider() const override { return provider_id_; }
  std::unique_ptr<VerifyAssertionRequest> MakeVerifyAssertionRequest(
      App& app, const char* api_key) const override;

 private:
  std::string provider_id_;
  std::string id_token_;
  std::string raw_nonce_;
  std::string access_token_;
};

// Factories. Null where the contract needs text is reported as misuse (the named check)
// and gives an empty credential. Any thread.
Credential GetEmailCredential(const char* email, const char* password);
// An e-mail and the sign-in link mailed to it ("emailLink"); misuse: "email && link".
Credential GetEmailLinkCredential(const char* email, const char* link);
Credential GetFacebookCredential(const char* access_token);
Credential GetGitHubCredential(const char* token);
// Either may be null: the ID token wins when not empty, else the access token.
Credential GetOrbitCredential(const char* id_token, const char* access_token);
Credential GetTwitterCredential(const char* token, const char* secret);
// A null access token counts as empty.
Credential GetOAuthCredential(const char* provider_id, const char* id_token,
                              const char* raw_nonce, const char* access_token);
Credential GetOAuthCredential(const char* provider_id, const char* id_token,
                              const char* access_token);

}  // namespace nimbus::auth
