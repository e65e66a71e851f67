// getAccountInfo request and the first user of its answer.
#include "nimbus/auth/rpc/get_account_info.h"

#include "nimbus/log/log.h"

namespace nimbus::auth {

// Asks for the account behind an ID token passed at construction, and reads the answer through its
// first user.
GetAccountInfoRequest::GetAccountInfoRequest(App& app, const char* api_key,
                                             const char* id_token)
    : AuthRequest(app, true) {
  SetEndpoint("getAccountInfo?key=", api_key);
  if (id_token != nullptr) {
    table().idToken = id_token;
  } else {
    LogError("No id token given.");
  }
  UpdatePostFields();
}

const fbs::UserT& GetAccountInfoResponse::user() const {
  // Static because a reference to it is returned; its default fields let the accessors work
  // without a check.
  static const fbs::UserT kEmpty;
  const auto& users = data()->users;
  return users.empty() || users.front() == nullptr ? kEmpty : *users.front();
}

}  // namespace nimbus::auth
