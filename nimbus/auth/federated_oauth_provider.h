// FederatedOAuthProvider: the provider object of interactive OAuth sign-in.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace nimbus::auth {

class FederatedAuthProvider {
 public:
  virtual ~FederatedAuthProvider() = default;
};

// A provider of interactive OAuth sign-in: its id, the scopes asked for and extra
// parameters for its page. On this system the page opens in the system browser.
class FederatedOAuthProvider : public FederatedAuthProvider {
 public:
  // Opaque here: the system browser needs no handler.
  class AuthHandler;

  FederatedOAuthProvider() = default;
  explicit FederatedOAuthProvider(std::string provider_id) : provider_id_(std::move(provider_id)) {}

  void SetProviderId(std::string provider_id) { provider_id_ = std::move(provider_id); }
  void SetScopes(std::vector<std::string> scopes) { scopes_ = std::move(scopes); }
  void SetCustomParameters(std::map<std::string, std::string> parameters) {
    custom_parameters_ = std::move(parameters);
  }
  const std::string& provider_id() const { return provider_id_; }
  const std::vector<std::string>& scopes() const { return scopes_; }
  const std::map<std::string, std::string>& custom_parameters() const {
    return custom_parameters_;
  }
  AuthHandler* handler() const { return handler_; }

 private:
  std::string provider_id_;
  std::vector<std::string> scopes_;
  std::map<std::string, std::string> custom_parameters_;
  AuthHandler* handler_ = nullptr;
};

}  // namespace nimbus::auth
