// createAuthUri: the sign-in providers known for an e-mail address.
#pragma once

#include <string>
#include <vector>

#include "nimbus/auth/rpc/auth_request.h"
#include "nimbus/auth/rpc/auth_response.h"

namespace nimbus::auth {

class CreateAuthUriRequest : public AuthRequest {
 public:
  // A null identifier is logged and left out.
  CreateAuthUriRequest(App& app, const char* api_key, const char* identifier);
};

class CreateAuthUriResponse : public AuthResponse {
 public:
  const std::vector<std::string>& providers() const { return data()->allProviders; }
};

}  // namespace nimbus::auth
