// User: a handle on the signed-in user of one Auth.
#pragma once

#include <cstdint>
#include <string>

#include "nimbus/auth/user_record.h"

namespace nimbus::auth {

struct AuthData;

// The creation and last sign-in times of the user, as the server sent them.
struct UserMetadata {
  std::int64_t last_sign_in_timestamp = 0;
  std::int64_t creation_timestamp = 0;
};

// Copies are cheap and all see the same current user. Every accessor reads under the
// user lock, from any thread, and returns empty values when the handle is invalid or
// nobody is signed in. A handle must not be used after its Auth is torn down.
class User : public UserInfoInterface {
 public:
  User() = default;
  explicit User(AuthData* auth_data) : auth_data_(auth_data) {}

  // True when the handle has an Auth and somebody is signed in.
  bool is_valid() const;

  std::string uid() const override;
  std::string email() const override;
  std::string display_name() const override;
  std::string photo_url() const override;
  std::string provider_id() const override;
  std::string phone_number() const override;
  bool is_anonymous() const;
  bool is_email_verified() const;
  UserMetadata metadata() const;

  AuthData* auth_data() const { return auth_data_; }

 private:
  // A copy of the current record (empty when signed out or invalid).
  UserRecord Snapshot() const;

  AuthData* auth_data_ = nullptr;
};

}  // namespace nimbus::auth
