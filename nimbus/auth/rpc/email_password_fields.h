// The e-mail and password fields shared by the requests that send both.
#pragma once

#include "nimbus/auth/rpc/request_generated.h"
#include "nimbus/log/log.h"

namespace nimbus::auth {

// Copies `email` and `password` into `table`; each one that is null is left unset
// and logged as an error (the service then answers with its own error). Any thread.
inline void SetEmailAndPassword(fbs::RequestT& table, const char* email, const char* password) {
  if (email != nullptr) {
    table.email = email;
  } else {
    LogError("No email given");
  }
  if (password != nullptr) {
    table.password = password;
  } else {
    LogError("No password given");
  }
}

}  // namespace nimbus::auth
