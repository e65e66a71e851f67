// createAuthUri: the sign-in providers known for an e-mail address.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nimbus/auth/rpc/auth_request.h"
#include "nimbus/auth/rpc/auth_response.h"

namespace nimbus::auth {

class CreateAuthUriRequest : public AuthRequest {
 public:
  // A null identifier is logged and left out.
  CreateAuthUriRequest(App& app, const char* api_key, const char* identifier);

  // The provider's sign-in page for a browser flow that returns to `continue_uri`:
  // oauthScope holds the scopes joined by spaces and customParameter the parameters as
  // a JSON object, each only when there is any.
  static std::unique_ptr<CreateAuthUriRequest> ForProvider(
      App& app, const char* api_key, const std::string& provider_id,
      const std::string& continue_uri, const std::vector<std::string>& scopes,
      const std::map<std::string, std::string>& custom_parameters);

  // Adds customParameter to the table's body: the table cannot hold a map of any keys.
  void UpdatePostFields() override;

 private:
  explicit CreateAuthUriRequest(App& app);

  std::map<std::string, std::string> custom_parameters_;
};

class CreateAuthUriResponse : public AuthResponse {
 public:
  const std::vector<std::string>& providers() const { return data()->allProviders; }
  // The provider's sign-in page and the flow's name (both empty when absent).
  const std::string& auth_uri() const { return data()->authUri; }
  const std::string& session_id() const { return data()->sessionId; }
};

}  // namespace nimbus::auth
