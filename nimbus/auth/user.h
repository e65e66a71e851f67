// User: a handle on the signed-in user of one Auth.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nimbus/auth/user_record.h"
#include "nimbus/future/future.h"

namespace nimbus::auth {

struct AuthData;
struct AuthResult;
class Credential;
class FederatedAuthProvider;

// The creation and last sign-in times of the user, as the server sent them.
struct UserMetadata {
  std::int64_t last_sign_in_timestamp = 0;
  std::int64_t creation_timestamp = 0;
};

// The signed-in user as one value: everything the accessors give, read at one moment.
// Nobody signed in (or an invalid handle) is the empty value: signed_in false, empty texts,
// false flags, zero times, no entries. Holds no tokens.
struct UserSnapshot {
  bool signed_in = false;
  UserInfoFields info;  // the user's own six texts
  bool is_anonymous = false;
  bool is_email_verified = false;
  UserMetadata metadata;
  std::vector<UserInfoFields> provider_data;  // one per provider entry, in list order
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
  // One value per provider entry, in list order; empty when not is_valid.
  std::vector<UserInfoInterfaceImpl> provider_data() const;
  // Every field under one hold of the user lock, so none comes from another user or half of
  // a change (two accessor calls may see two users). Any thread; blocks only for that lock.
  // Unlike is_anonymous(), nobody signed in gives is_anonymous false.
  UserSnapshot TakeSnapshot() const;

  // Operations on the signed-in user (user_operations.cc). Each returns the future of
  // its slot; without an Auth, or with nobody signed in, an invalid future and nothing
  // is queued. The work runs on the auth scheduler thread; the futures complete there
  // (or at once for local checks) with the codes of AuthError. Where the server says
  // the user is disabled, gone or its token expired (5, 14, 18) the operations marked
  // "signs out" sign the user out before failing.

  // The cached ID token when it is good for more than 300 s and no refresh is forced,
  // else a fresh one (listeners told of the change).
  Future<std::string> GetIdToken(bool force_refresh) const;
  // Re-reads the account into the current user; no notification, not stored. Signs out.
  Future<void> Reload() const;
  // Deletes the account, then signs out (listeners told, stored copy deleted).
  Future<void> Delete() const;
  Future<void> SendEmailVerification() const;
  Future<void> VerifyBeforeUpdateEmail(const char* new_email) const;
  // Null or empty e-mail: 37; null or empty password: 38. Each stores the updated
  // user. Sign out.
  Future<void> UpdateEmail(const char* email) const;
  Future<void> UpdatePassword(const char* password) const;
  // A null argument leaves that attribute alone; an empty one deletes it.
  Future<void> UpdateProfile(const char* display_name, const char* photo_url) const;
  // Null, empty or not linked: 16 without a request. Stores the user. Signs out.
  Future<AuthResult> Unlink(const char* provider) const;
  // Links `credential` to the account; an already linked provider: 15 without a
  // request (an e-mail link counts as the "password" provider). E-mail credentials
  // (password or link) never sign out; other credentials do.
  Future<AuthResult> LinkWithCredential(const Credential& credential) const;
  // Signs in again with `credential` as the same user (another account: 22, nobody
  // signed in any more: 24); the user is stored again. Sign out.
  Future<void> Reauthenticate(const Credential& credential) const;
  Future<AuthResult> ReauthenticateAndRetrieveData(const Credential& credential) const;
  // The provider flow of Auth::SignInWithProvider for this user, who must be signed in
  // (else an invalid future): linking sends their ID token (the token step) and adds the
  // provider account to them (15 at once when that provider is already linked);
  // reauthenticating needs the provider account to be theirs (22 otherwise). Like the
  // credential operations, the user must still be the current one when the answer comes,
  // and a server that disowns them signs them out. A null provider is logged, not fatal.
  Future<AuthResult> LinkWithProvider(FederatedAuthProvider* provider) const;
  Future<AuthResult> ReauthenticateWithProvider(FederatedAuthProvider* provider) const;
  // Always fails: 25, phone credentials are not supported.
  Future<User> UpdatePhoneNumberCredential(const Credential& credential) const;

  AuthData* auth_data() const { return auth_data_; }

 private:
  // A copy of the current record (empty when signed out or invalid).
  UserRecord Snapshot() const;

  AuthData* auth_data_ = nullptr;
};

}  // namespace nimbus::auth
