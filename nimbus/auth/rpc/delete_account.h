// deleteAccount: removes the signed-in account (the ID token comes with the token step).
#pragma once

#include "nimbus/auth/rpc/auth_request.h"
#include "nimbus/auth/rpc/auth_response.h"

namespace nimbus::auth {

class DeleteAccountRequest : public AuthRequest {
 public:
  DeleteAccountRequest(App& app, const char* api_key);
};

class DeleteAccountResponse : public AuthResponse {};

}  // namespace nimbus::auth
