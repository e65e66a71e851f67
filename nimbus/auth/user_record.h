// UserRecord and provider entries: the signed-in user as the auth client keeps it.
#pragma once

#include <cstdint>
#include <string>

namespace nimbus::auth {

// The current user's fields. Token fields are secrets: never log them.
struct UserRecord {
  std::string uid;
  std::string email;
  std::string display_name;
  std::string photo_url;
  std::string provider_id;
  std::string phone_number;
  bool is_anonymous = false;
  bool is_email_verified = false;
  std::string id_token;
  std::string refresh_token;
  std::string access_token;
  std::int64_t expiration_time = 0;  // seconds since the Unix epoch
  bool has_password = false;
  std::int64_t last_sign_in_time = 0;
  std::int64_t creation_time = 0;
};

// The six profile texts of a user or of one of its providers.
struct UserInfoFields {
  std::string uid;
  std::string email;
  std::string display_name;
  std::string photo_url;
  std::string provider_id;
  std::string phone_number;
};

// Read access to the six profile texts; each getter returns a copy.
class UserInfoInterface {
 public:
  virtual ~UserInfoInterface() = default;
  virtual std::string uid() const = 0;
  virtual std::string email() const = 0;
  virtual std::string display_name() const = 0;
  virtual std::string photo_url() const = 0;
  virtual std::string provider_id() const = 0;
  virtual std::string phone_number() const = 0;
};

// One provider-data entry of the current user, owned by the Auth's data.
class UserInfoInterfaceImpl : public UserInfoInterface {
 public:
  explicit UserInfoInterfaceImpl(UserInfoFields fields) : fields_(std::move(fields)) {}
  std::string uid() const override { return fields_.uid; }
  std::string email() const override { return fields_.email; }
  std::string display_name() const override { return fields_.display_name; }
  std::string photo_url() const override { return fields_.photo_url; }
  std::string provider_id() const override { return fields_.provider_id; }
  std::string phone_number() const override { return fields_.phone_number; }
  const UserInfoFields& fields() const { return fields_; }

 private:
  UserInfoFields fields_;
};

}  // namespace nimbus::auth
