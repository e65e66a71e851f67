// Account storage with atomic replacement of the data file.
#include "tools/identity_emulator/account_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/identity_emulator/random_digest.h"
#include "tools/identity_emulator/token_codec.h"

namespace velmora::emulator {
namespace {

using nlohmann::json;

// Keeps accounts in memory, in a map ordered by uid, and converts that map to and from a versioned
// JSON file. Load checks the folder and file, removes leftover temporaries and fills the map;
// Serialize turns the map into text and Write replaces the file with it. Changes touch memory
// only, so a caller must serialize and write to keep them. The Find methods hand out pointers into
// the map, and nothing here locks, so callers must keep concurrent use apart. With an empty file
// name, loading and writing do nothing and report success.
constexpr int kFormatVersion = 1;
// Temporary files are named data file + this + a random suffix ("FILE.tmp" alone
// was the older name).
constexpr char kTempInfix[] = ".tmp";
// Write makes names of this length and RemoveStaleTemporaries recognises them by it. After a
// change, full-length leftovers of the old length are no longer removed.
constexpr std::size_t kTempSuffixLength = 12;

// Why a file or folder is not the running user's alone to change ("" when it is).
std::string Untrusted(const struct stat& info) {
  // The effective user is compared, since that is the one new files belong to. Each reason starts
  // with a space because Load appends it to the path.
  if (info.st_uid != ::geteuid()) return " belongs to another user; refusing to use it";
  // Either write bit is enough: mode 0644 passes, 0664 and 0666 do not.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return " can be written by other users; refusing to use it (chmod go-w)";
  }
  return "";
}

json ProviderToJson(const ProviderInfo& p) {
  return {{"providerId", p.provider_id}, {"federatedId", p.federated_id}, {"email", p.email},
          {"displayName", p.display_name}, {"photoUrl", p.photo_url}};
}

// A missing key and a value of another type both read as \"\", so one bad field does not make the
// whole file unreadable.
std::string Text(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Anything that is not a number reads as zero. A file with \"version\": \"1\" as text therefore
// reads as version 0, and Load refuses it.
template <typename T>
T Number(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<T>() : T{};
}

// Only a JSON true counts; 1 or \"true\" reads as false.
bool Flag(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The keys must match those in AccountFromJson. A field added on one side only is lost without an
// error at the next save and load.
json AccountToJson(const Account& a) {
  json providers = json::array();
  for (const ProviderInfo& p : a.providers) providers.push_back(ProviderToJson(p));
  json refresh = json::array();
  for (const RefreshToken& token : a.refresh_tokens) {
    refresh.push_back({{"sha256", token.sha256}, {"generation", token.generation}, {"provider", token.provider}});
  }
  return {{"uid", a.uid}, {"email", a.email}, {"displayName", a.display_name},
          {"photoUrl", a.photo_url}, {"passwordHash", a.password_hash},
          {"emailLinkSignIn", a.email_link},
          {"emailVerified", a.email_verified}, {"disabled", a.disabled},
          {"anonymous", a.anonymous}, {"createdAt", a.created_at_ms},
          {"lastLoginAt", a.last_login_at_ms}, {"passwordUpdatedAt", a.password_updated_at_ms},
          {"providers", providers}, {"idTokenGeneration", a.id_token_generation},
          {"refreshGeneration", a.refresh_generation}, {"refreshTokens", refresh}};
}

// Tolerant by design of its helpers: bad fields become empty values and bad list entries are
// skipped. The caller must check the uid, which may come back empty.
Account AccountFromJson(const json& j) {
  Account a;
  a.uid = Text(j, "uid");
  a.email = Text(j, "email");
  a.display_name = Text(j, "displayName");
  a.photo_url = Text(j, "photoUrl");
  a.password_hash = Text(j, "passwordHash");
  a.email_link = Flag(j, "emailLinkSignIn");
  a.email_verified = Flag(j, "emailVerified");
  a.disabled = Flag(j, "disabled");
  a.anonymous = Flag(j, "anonymous");
  a.created_at_ms = Number<std::int64_t>(j, "createdAt");
  a.last_login_at_ms = Number<std::int64_t>(j, "lastLoginAt");
  a.password_updated_at_ms = Number<std::int64_t>(j, "passwordUpdatedAt");
  a.id_token_generation = Number<std::uint64_t>(j, "idTokenGeneration");
  a.refresh_generation = Number<std::uint64_t>(j, "refreshGeneration");
  if (const auto it = j.find("providers"); it != j.end() && it->is_array()) {
    for (const json& p : *it) {
      if (!p.is_object()) continue;
      a.providers.push_back({Text(p, "providerId"), Text(p, "federatedId"), Text(p, "email"),
                             Text(p, "displayName"), Text(p, "photoUrl")});
    }
  }
  if (const auto it = j.find("refreshTokens"); it != j.end() && it->is_array()) {
    for (const json& r : *it) {
      if (!r.is_object() || Text(r, "sha256").empty()) continue;
      // A file with more tokens than the cap keeps the first ones in file order. SerializedBytes
      // counts on no account holding more.
      if (a.refresh_tokens.size() == AccountStore::kMaxRefreshTokensPerAccount) break;
      a.refresh_tokens.push_back({Text(r, "sha256"), Number<std::uint64_t>(r, "generation"), Text(r, "provider")});
    }
  }
  return a;
}

// Reads errno, so it must run before another call can change it. That is why Write builds its
// error text before it unlinks the temporary file.
std::string ErrnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Two owners of one descriptor would close it twice, and by the second time the number may
  // belong to another file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close (the last write-back) worked.
  bool Close() {
    // The member is cleared before closing, so the destructor does not close the number again,
    // even when the close reports an error.
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

// The password entry is not stored; it is derived here and always placed first. It needs an
// address plus a password hash or e-mail link sign-in, and uses the address as its federated ID as
// well.
std::vector<ProviderInfo> VisibleProviders(const Account& account) {
  std::vector<ProviderInfo> out;
  if ((!account.password_hash.empty() || account.email_link) && !account.email.empty()) {
    out.push_back({kMethodPassword, account.email, account.email, account.display_name,
                   account.photo_url});
  }
  out.insert(out.end(), account.providers.begin(), account.providers.end());
  return out;
}

// The hash itself is not passed on, only whether there is one. An account with e-mail link sign-in
// and no password has has_password false and yet lists the password provider.
AccountInfo ToAccountInfo(const Account& a) {
  AccountInfo info;
  info.uid = a.uid;
  info.email = a.email;
  info.display_name = a.display_name;
  info.photo_url = a.photo_url;
  info.email_verified = a.email_verified;
  info.disabled = a.disabled;
  info.anonymous = a.anonymous;
  info.has_password = !a.password_hash.empty();
  info.created_at_ms = a.created_at_ms;
  info.last_login_at_ms = a.last_login_at_ms;
  info.providers = VisibleProviders(a);
  return info;
}

AccountStore::AccountStore(std::string data_file) : data_file_(std::move(data_file)) {}

// Returns \"\" on success and otherwise the reason. The map is emptied first and filled only after
// the last check, so a failed load leaves an empty store.
std::string AccountStore::Load() {
  accounts_.clear();
  if (data_file_.empty()) return "";
  // Whoever else can write the file or its folder could plant accounts and passwords.
  const std::string folder = Folder();
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return ErrnoText("cannot use the folder " + folder);
  if (std::string why = Untrusted(info); !why.empty()) return "the folder " + folder + why;
  // lstat looks at the name itself, so a symbolic link is refused as not being a regular file. If
  // the file does not exist, the open below decides.
  if (::lstat(data_file_.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return data_file_ + " is not a regular file";
    if (std::string why = Untrusted(info); !why.empty()) return data_file_ + why;
  }
  // Runs only after the folder has passed its checks, and even if the data file then turns out to
  // be unreadable.
  RemoveStaleTemporaries();
  std::ifstream in(data_file_, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return "";
    return ErrnoText("cannot open " + data_file_);
  }
  std::string text;
  char buffer[65536];
  // The last block is usually short, which makes read fail although bytes arrived, so gcount
  // decides as well. 70000 bytes come as 65536 and then 4464.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Checked after every block, so an oversized file costs at most the cap plus one buffer of
    // memory.
    if (text.size() > kMaxDataFileBytes) return data_file_ + " is larger than the data file cap";
  }
  // An empty file holds no state (e.g. made with touch); it is an empty store.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return "";
  const std::optional<json> root = ParseJson(text, 16);
  if (!root || !root->is_object() || Number<int>(*root, "version") != kFormatVersion) {
    return data_file_ + " is not an emulator data file (left untouched)";
  }
  const auto list = root->find("accounts");
  if (list == root->end() || !list->is_array()) return data_file_ + " has no account list";
  for (const json& entry : *list) {
    if (!entry.is_object()) continue;
    Account account = AccountFromJson(entry);
    // Entries without a uid are dropped, and of two with the same uid the first in the file wins.
    if (account.uid.empty() || accounts_.count(account.uid) != 0) continue;
    accounts_.emplace(account.uid, std::move(account));
  }
  return "";
}

std::string AccountStore::Serialize() const {
  if (data_file_.empty()) return "";
  return Serialize(accounts_);
}

// The map's order makes the output the same for the same accounts. An empty map still gives a
// complete document with an empty list.
std::string AccountStore::Serialize(const std::map<std::string, Account>& accounts) {
  // One account's tree at a time: the whole file never exists as a tree.
  std::string text = "{\"version\": " + std::to_string(kFormatVersion) + ", \"accounts\": [";
  const char* separator = "\n";
  for (const auto& [uid, account] : accounts) {
    text += separator;
    // Text that is not valid UTF-8 gets replacement characters; the default handling would throw
    // and lose the whole save.
    text += AccountToJson(account).dump(1, ' ', false, json::error_handler_t::replace);
    separator = ",\n";
  }
  text += "\n]}\n";
  return text;
}

// Works from the given text and the file name and does not look at the accounts, so the text can
// be made first and written later. Until the rename succeeds, the previous file stays as it was.
std::string AccountStore::Write(const std::string& text) const {
  if (data_file_.empty()) return "";

  // A fresh name, created exclusively and never through a link: a file or link
  // planted beside the data file cannot redirect the write.
  const std::string temp = data_file_ + kTempInfix + RandomId(kTempSuffixLength);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return ErrnoText("cannot create " + temp);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write that accepts nothing counts as a failure too, otherwise the loop could spin forever.
    // A partial write just continues from the new offset.
    if (n <= 0) {
      const std::string error = ErrnoText("cannot write " + temp);
      ::unlink(temp.c_str());
      return error;
    }
    written += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the real name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0 || !fd.Close()) {
    const std::string error = ErrnoText("cannot flush " + temp);
    ::unlink(temp.c_str());
    return error;
  }
  // The temporary file is in the same folder and so on the same file system, where rename swaps
  // the name in one step: readers see the old or the new content, never a mix.
  if (::rename(temp.c_str(), data_file_.c_str()) != 0) {
    const std::string error = ErrnoText("cannot replace " + data_file_);
    ::unlink(temp.c_str());
    return error;
  }
  // Make the rename itself durable.
  const std::size_t slash = data_file_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : data_file_.substr(0, slash + 1);
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure here is not reported, because the new file is already in place under its name.
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
  return "";
}

// \"a.json\" gives \".\", \"/a.json\" gives \"/\" and \"/x/a.json\" gives \"/x\".
std::string AccountStore::Folder() const {
  const std::size_t slash = data_file_.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : data_file_.substr(0, slash);
}

void AccountStore::RemoveStaleTemporaries() const {
  const std::size_t slash = data_file_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : data_file_.substr(0, slash + 1);
  // For \"/x/a.json\" this is \"a.json.tmp\"; directory entries have no path, so the folder part
  // is cut off.
  const std::string prefix =
      (slash == std::string::npos ? data_file_ : data_file_.substr(slash + 1)) + kTempInfix;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (listing == nullptr) return;
  // Names are gathered first and deleted afterwards, so the folder does not change while readdir
  // walks through it.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    // Only names Write makes (and the older bare one): "a.json.tmpl" is someone's own file.
    if (name == prefix || (name.size() == prefix.size() + kTempSuffixLength &&
                           name.rfind(prefix, 0) == 0 &&
                           std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))) {
      stale.push_back(name);
    }
  }
  const std::string base = slash == std::string::npos ? "" : dir;
  // unlink removes a planted link itself, never its target.
  for (const std::string& name : stale) ::unlink((base + name).c_str());
}

// An estimate of the account's size in the file with room for a full token list, so it does not
// grow when the user merely signs in again.
std::size_t AccountStore::SerializedBytes(const Account& account) {
  Account measured = account;
  measured.refresh_tokens.clear();
  // Every refresh token slot as if taken: the list grows without a request saying so.
  // Tokens name "anonymous", "password", "custom" or a provider the account has.
  std::size_t provider = sizeof "anonymous";
  // sizeof counts the terminator, so the start value is 10, enough for the three fixed names. A
  // provider ID such as \"idp.example\" raises it to 11.
  for (const ProviderInfo& p : account.providers) provider = std::max(provider, p.provider_id.size());
  return AccountToJson(measured).dump(1, ' ', false, json::error_handler_t::replace).size() +
         kMaxRefreshTokensPerAccount * (kRefreshTokenEntryBytes + provider);
}

// The pointer stays valid while other accounts come and go, until this one is erased or the store
// is cleared.
Account* AccountStore::FindByUid(const std::string& uid) {
  const auto it = accounts_.find(uid);
  return it == accounts_.end() ? nullptr : &it->second;
}

// Accounts without an address all hold \"\", so an empty search must not match them. The
// comparison is exact, so the caller has to bring the address into its stored form.
Account* AccountStore::FindByEmail(const std::string& email) {
  if (email.empty()) return nullptr;
  for (auto& [uid, account] : accounts_) {
    if (account.email == email) return &account;
  }
  return nullptr;
}

// Both IDs must match within one entry, since two providers may use the same ID for different
// people.
Account* AccountStore::FindByFederatedId(const std::string& provider_id,
                                         const std::string& federated_id) {
  for (auto& [uid, account] : accounts_) {
    for (const ProviderInfo& p : account.providers) {
      if (p.provider_id == provider_id && p.federated_id == federated_id) return &account;
    }
  }
  return nullptr;
}

// The uid is not reserved; it counts as taken only once Insert has stored an account under it.
std::string AccountStore::NewUid() const {
  std::string uid;
  do {
    uid = RandomId(28);
  } while (accounts_.count(uid) != 0);
  return uid;
}

// An account with the same uid is replaced. The key is copied first because the account it comes
// from is moved into the map.
Account& AccountStore::Insert(Account account) {
  const std::string uid = account.uid;
  return accounts_.insert_or_assign(uid, std::move(account)).first->second;
}

bool AccountStore::Erase(const std::string& uid) { return accounts_.erase(uid) != 0; }

// Empties memory only; the data file keeps its accounts until the next Write. Pointers from the
// Find methods are invalid afterwards.
void AccountStore::Clear() { accounts_.clear(); }

}  // namespace velmora::emulator
