// The emulator's accounts and refresh tokens, optionally kept in a JSON file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/identity_emulator/emulator_types.h"

namespace velmora::emulator {

// A live refresh token as stored: its SHA-256 only.
struct RefreshToken {
  std::string sha256;
  std::uint64_t generation = 0;
  // The sign-in provider it was issued for: refreshed ID tokens keep it.
  std::string provider;
};

// One account as stored (the password only as a salted hash).
struct Account {
  std::string uid;
  std::string email;  // lower case
  std::string display_name;
  std::string photo_url;
  std::string password_hash;  // empty: no password
  // Signs in with e-mailed links: the "password" entry shows even without a password.
  bool email_link = false;
  bool email_verified = false;
  bool disabled = false;
  bool anonymous = false;
  std::int64_t created_at_ms = 0;
  std::int64_t last_login_at_ms = 0;
  std::int64_t password_updated_at_ms = 0;
  // Federated providers only; the "password" entry follows from email + hash.
  std::vector<ProviderInfo> providers;
  // ID tokens carrying an older generation are expired.
  std::uint64_t id_token_generation = 0;
  // Refresh tokens carrying an older generation were revoked.
  std::uint64_t refresh_generation = 0;
  // Each live refresh token, oldest first.
  std::vector<RefreshToken> refresh_tokens;
};

// The provider entries a client sees: "password" first when there is one.
std::vector<ProviderInfo> VisibleProviders(const Account& account);
AccountInfo ToAccountInfo(const Account& account);

// Not thread-safe: the service serialises every call under its own lock.
class AccountStore {
 public:
  // Refresh tokens kept per account; older ones are forgotten (then unknown).
  static constexpr std::size_t kMaxRefreshTokensPerAccount = 32;
  static constexpr std::size_t kMaxDataFileBytes = 64 * 1024 * 1024;
  // What one account may take in the data file, and how many there may be: the
  // file stays below the load cap whatever clients send.
  static constexpr std::size_t kMaxAccountBytes = 12 * 1024;
  static constexpr std::size_t kMaxAccounts = 5000;
  // A stored refresh token entry, 64 hex digits, a generation and the provider's
  // key, with their syntax (the provider's name counted apart).
  static constexpr std::size_t kRefreshTokenEntryBytes = 160;

  // `data_file` empty: memory only.
  explicit AccountStore(std::string data_file);

  // Reads the data file; a missing or empty file is an empty store; a folder or
  // other non-file, a missing folder, and a file or folder that is another user's
  // or writable by others are errors. Removes temporary files a crashed write
  // left (only names of Write's shape). Returns an error text,
  // empty on success; on failure the store is left empty and nothing is written.
  [[nodiscard]] std::string Load();
  // Writes the whole store to a temporary file beside the data file and renames
  // it over the old one, so a crash leaves either the old or the new state.
  // Returns an error text, empty on success (always success without a file).
  [[nodiscard]] std::string Save() const { return Write(Serialize()); }
  // The data file's text for the current state ("" without a file).
  std::string Serialize() const;
  // The data file's text for `accounts` (a copy taken under the caller's lock).
  static std::string Serialize(const std::map<std::string, Account>& accounts);
  // Save's second half: needs no access to the accounts, so it may run while
  // others change them; calls must not overlap (the last rename wins).
  [[nodiscard]] std::string Write(const std::string& text) const;

  // The bytes `account` may take in the data file, its refresh tokens counted
  // as if every slot were taken (each naming the longest provider the account
  // has). Compare with kMaxAccountBytes.
  static std::size_t SerializedBytes(const Account& account);

  Account* FindByUid(const std::string& uid);
  Account* FindByEmail(const std::string& email);
  Account* FindByFederatedId(const std::string& provider_id, const std::string& federated_id);
  // A random uid no stored account has yet.
  std::string NewUid() const;
  // Inserts `account` (its uid must be new) and returns the stored copy.
  Account& Insert(Account account);
  bool Erase(const std::string& uid);
  void Clear();
  // Takes `accounts` as the whole store (e.g. what the file held before a failed write).
  void Replace(std::map<std::string, Account> accounts) { accounts_ = std::move(accounts); }
  const std::map<std::string, Account>& accounts() const { return accounts_; }

 private:
  void RemoveStaleTemporaries() const;
  // The folder holding the data file.
  std::string Folder() const;

  std::string data_file_;
  std::map<std::string, Account> accounts_;  // by uid
};

}  // namespace velmora::emulator
