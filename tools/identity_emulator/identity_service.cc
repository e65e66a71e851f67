// Request dispatch, faults, tokens and the account endpoints: sign-up, password
// sign-in, account lookup and updates, deletion and provider lookup.
#include "tools/identity_emulator/identity_service.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <nlohmann/json.hpp>

#include "nimbus/auth/service_hosts.h"
#include "tools/identity_emulator/password_hash.h"
#include "tools/identity_emulator/provider_page.h"
#include "tools/identity_emulator/request_body.h"
#include "tools/identity_emulator/service_text.h"
#include "tools/identity_emulator/random_digest.h"
#include "tools/identity_emulator/token_codec.h"

namespace velmora::emulator {
namespace {

using nlohmann::json;
using service_text::ClaimText;
using service_text::kMinPasswordLength;
using service_text::kWeakPassword;
using service_text::Lower;
using service_text::MediaType;
using service_text::ValidEmail;

// Turns an HTTP-level request into a reply: the path and host are resolved to an endpoint name, a
// queued fault may replace or delay the answer, and the body is parsed before an endpoint method
// runs under mutex_. Password hashing is done before that lock is taken, and the methods receive
// its result. A method that changes accounts returns through Persist, which numbers the change,
// and the request then waits, unlocked, until the writer thread reports that number as written or
// failed. A failed write puts the store back to its last written state. Load must run before the
// first request.
constexpr std::int64_t kLockoutMs = 5 * 60 * 1000;
// Shown in place of a password hash: clients only test whether one exists.
constexpr char kPasswordHashMarker[] = "UkVEQUNURUQ";

// HandleEndpoint sends a name it does not test for to SecureToken, so a new entry here also needs
// its own branch there.
const char* const kRelyingPartyEndpoints[] = {
    "signupNewUser", "verifyPassword", "getAccountInfo", "setAccountInfo", "deleteAccount",
    "createAuthUri", "getOobConfirmationCode", "verifyCustomToken", "verifyAssertion",
    "resetPassword", "emailLinkSignin"};

// The endpoint name of a service path, or "" when the path is not one.
std::string EndpointOf(const std::string& path, const std::string& host) {
  // Production form: the host names the service, the path is the service's own.
  if (host == nimbus::auth::kIdentityServiceHost || host == nimbus::auth::kSecureTokenServiceHost) {
    // For example, host H with path "/v1/token" is looked up as "/H/v1/token". The inner call
    // passes an empty host, which ends the recursion after one step. When nothing matches, the
    // unprefixed path is still tried below.
    const std::string prefixed = "/" + host + path;
    if (prefixed != path) {
      const std::string endpoint = EndpointOf(prefixed, "");
      if (!endpoint.empty()) return endpoint;
    }
  }
  const std::string identity = std::string("/") + nimbus::auth::kIdentityServiceHost;
  const std::string relying_party = identity + "/identity/v3/relyingparty/";
  // rfind with position 0 matches only at the start, so this is a prefix test. The rest must equal
  // a listed name exactly; a trailing slash or further segment gives "".
  if (path.rfind(relying_party, 0) == 0) {
    const std::string name = path.substr(relying_party.size());
    for (const char* endpoint : kRelyingPartyEndpoints) {
      if (name == endpoint) return name;
    }
    return "";
  }
  if (path == identity + "/v1/accounts:signUp") return "accounts:signUp";
  if (path == std::string("/") + nimbus::auth::kSecureTokenServiceHost + "/v1/token") return "token";
  return "";
}

json ProviderJson(const ProviderInfo& p) {
  json out = {{"providerId", p.provider_id}, {"federatedId", p.federated_id}, {"rawId", p.federated_id}};
  if (!p.email.empty()) out["email"] = p.email;
  if (!p.display_name.empty()) out["displayName"] = p.display_name;
  if (!p.photo_url.empty()) out["photoUrl"] = p.photo_url;
  return out;
}

json ProvidersJson(const Account& account) {
  json list = json::array();
  for (const ProviderInfo& p : VisibleProviders(account)) list.push_back(ProviderJson(p));
  return list;
}

// Profile fields shared by the account-describing replies; empty texts left out.
void AddProfile(const Account& a, json* out) {
  (*out)["localId"] = a.uid;
  if (!a.email.empty()) (*out)["email"] = a.email;
  if (!a.display_name.empty()) (*out)["displayName"] = a.display_name;
  if (!a.photo_url.empty()) (*out)["photoUrl"] = a.photo_url;
  (*out)["emailVerified"] = a.email_verified;
  if (!a.password_hash.empty()) (*out)["passwordHash"] = kPasswordHashMarker;
  (*out)["providerUserInfo"] = ProvidersJson(a);
}

// The full record for getAccountInfo: the shared profile plus times and the disabled flag. Times
// are kept in milliseconds.
json UserJson(const Account& a) {
  json user = json::object();
  AddProfile(a, &user);
  // Zero means no password was ever set, and the field is then left out rather than sent as 1970.
  if (a.password_updated_at_ms != 0) {
    user["passwordUpdatedAt"] = static_cast<double>(a.password_updated_at_ms);
  }
  // 64-bit integers as decimal strings, the service's JSON form for them.
  user["validSince"] = std::to_string(a.created_at_ms / 1000);
  user["createdAt"] = std::to_string(a.created_at_ms);
  user["lastLoginAt"] = std::to_string(a.last_login_at_ms);
  user["disabled"] = a.disabled;
  return user;
}

}  // namespace

// options_ is declared before store_ and token_lifetime_, so it is already filled when they read
// from it; the parameter itself has been moved from by then. Without a data file no writer runs
// and WaitDurable returns at once.
IdentityService::IdentityService(EmulatorOptions options)
    : options_(std::move(options)),
      store_(options_.data_file),
      token_lifetime_(options_.token_lifetime) {
  if (!options_.data_file.empty()) writer_ = std::thread([this] { WriteLoop(); });
}

IdentityService::~IdentityService() {
  {
    // The flag is set under the mutex so that the writer cannot test its condition, miss the
    // change and then sleep through the notification, which would make the join below hang.
    std::lock_guard lock(commit_mutex_);
    stop_writer_ = true;
  }
  commit_changed_.notify_all();
  if (writer_.joinable()) writer_.join();
}

std::string IdentityService::Load() {
  std::lock_guard lock(mutex_);
  std::string error = store_.Load();
  // A failed write restores this copy, so it has to start out as the loaded accounts; left empty,
  // the first failed write would wipe them from memory.
  if (!options_.data_file.empty()) last_written_ = store_.accounts();
  return error;
}

// Wall-clock time since the epoch plus the offset, so shifting the offset moves token expiry and
// lockouts without any waiting.
std::int64_t IdentityService::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() +
         clock_offset_ms_;
}

ServiceReply IdentityService::Handle(const ServiceRequest& request) {
  // The provider page and the admin paths branch off before endpoint lookup, so the request counts
  // and queued faults of HandleEndpoint do not apply to them.
  if (request.path == kProviderPagePath) return ProviderPage(request);
  if (request.path.rfind("/emulator/", 0) == 0) return HandleAdmin(request);
  const std::string endpoint = EndpointOf(request.path, request.host);
  if (endpoint.empty()) return ErrorReply(404, "NOT_FOUND : no such endpoint", "notFound");
  // Before faults and counts: a web page's plain-text or form post must change nothing.
  const std::string type = MediaType(request.content_type);
  if (request.method == "POST" && type != "application/json" &&
      !(endpoint == "token" && type == "application/x-www-form-urlencoded")) {
    ServiceReply refused = ErrorReply(400, "INVALID_PAYLOAD : Invalid JSON payload received.");
    refused.endpoint = endpoint;
    return refused;
  }
  ServiceReply reply = HandleEndpoint(endpoint, request);
  reply.endpoint = endpoint;
  return reply;
}

// Runs in three stages: count and fault, the endpoint under mutex_, then the wait for the data
// file with mutex_ released. The lambda lets each early error return still pass through the last
// stage and pick up the delay.
ServiceReply IdentityService::HandleEndpoint(const std::string& endpoint,
                                             const ServiceRequest& request) {
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(mutex_);
    // Counted before the fault is taken, so a request answered by a fault counts too.
    ++request_counts_[endpoint];
  }
  if (std::optional<ServiceReply> fault = TakeFault(endpoint)) {
    // Only a delay fault lets the request go on: it is carried out normally and the delay is
    // attached to the real reply at the end. Other fault kinds answer here, and the endpoint never
    // runs.
    if (fault->delay.count() == 0) return *fault;
    delay = fault->delay;
  }
  ServiceReply reply = [&] {
    if (request.method != "POST") return ErrorReply(405, "METHOD_NOT_ALLOWED : use POST");
    // The key must be present and non-empty in every case. An empty api_keys list accepts any such
    // key; otherwise it has to be one of the listed ones.
    const bool key_ok =
        request.api_key.has_value() && !request.api_key->empty() &&
        (options_.api_keys.empty() ||
         std::find(options_.api_keys.begin(), options_.api_keys.end(), *request.api_key) !=
             options_.api_keys.end());
    if (!key_ok) return ErrorReply(400, "Bad Request", "keyInvalid");
    ServiceReply error;
    std::optional<Body> body;
    // Handle refuses a form post for anything but the token endpoint, so no other endpoint sees a
    // form body here.
    if (MediaType(request.content_type) == "application/x-www-form-urlencoded") {
      // The OAuth 2.0 form of the token request.
      body = Body::ParseForm(request.body, kMaxFieldBytes, &error);
    } else {
      body = Body::Parse(request.body, kMaxFieldBytes, &error);
    }
    if (!body) return error;

    // Hashing is the slow part; do it before taking the lock.
    std::string new_hash;
    // resetPassword carries the password under another field name. A password below the minimum
    // length is not hashed; new_hash stays empty and the endpoint method reports the weak password
    // itself.
    const std::string password =
        body->Text(endpoint == "resetPassword" ? "newPassword" : "password");
    if ((endpoint == "signupNewUser" || endpoint == "setAccountInfo" ||
         endpoint == "accounts:signUp" || endpoint == "resetPassword") &&
        password.size() >= kMinPasswordLength) {
      new_hash = HashPassword(password);
    }
    // So is checking a password: against the stored hash as it was, which the
    // locked part below compares with the one it finds.
    std::string checked_hash;
    bool matches = false;
    if (endpoint == "verifyPassword") {
      {
        // Held just long enough to copy the hash. The account pointer must not outlive this block,
        // because another request may change or erase the account once the lock is released.
        std::lock_guard lock(mutex_);
        if (const Account* account = store_.FindByEmail(Lower(body->Text("email")))) {
          checked_hash = account->password_hash;
        }
      }
      // An unknown address or an account without a password leaves checked_hash empty, so matches
      // stays false and no hash is computed.
      matches = !checked_hash.empty() && !body->Text("password").empty() &&
                emulator::VerifyPassword(body->Text("password"), checked_hash);
    }
    // Held until the lambda returns, so each endpoint method sees and changes the state as one
    // step. It must be released before WaitDurable, since the writer needs mutex_ to copy the
    // accounts and the wait would otherwise never end.
    std::lock_guard lock(mutex_);
    if (endpoint == "verifyPassword") return VerifyPassword(*body, checked_hash, matches);
    if (endpoint == "signupNewUser") return SignupNewUser(*body, new_hash, /*link=*/false);
    if (endpoint == "accounts:signUp") return SignupNewUser(*body, new_hash, /*link=*/true);
    if (endpoint == "getAccountInfo") return GetAccountInfo(*body);
    if (endpoint == "setAccountInfo") return SetAccountInfo(*body, new_hash, request.api_key.value_or(""));
    if (endpoint == "deleteAccount") return DeleteAccount(*body);
    if (endpoint == "createAuthUri") return CreateAuthUri(*body, request);
    if (endpoint == "getOobConfirmationCode") return GetOobConfirmationCode(*body, request);
    if (endpoint == "resetPassword") return ResetPassword(*body, new_hash);
    if (endpoint == "emailLinkSignin") return EmailLinkSignin(*body);
    if (endpoint == "verifyCustomToken") return VerifyCustomToken(*body);
    if (endpoint == "verifyAssertion") return VerifyAssertion(*body);
    // Only "token" is left here, as every other name EndpointOf can return has been handled above.
    return SecureToken(*body);
  }();
  // Ticket 0 marks a reply that changed nothing, so reads and rejected requests do not wait. On
  // failure the whole reply is replaced, which keeps tokens for an undone change from reaching the
  // client.
  if (reply.commit_ticket != 0 && !WaitDurable(reply.commit_ticket)) {
    reply = ErrorReply(500, "INTERNAL_ERROR : the data file could not be written", "backendError");
  }
  reply.delay = delay;
  return reply;
}

// Takes one use from the oldest fault queued for this endpoint, or from the kAnyEndpoint queue
// when the endpoint has none of its own. Returns nullopt when neither has one.
std::optional<ServiceReply> IdentityService::TakeFault(const std::string& endpoint) {
  std::lock_guard lock(mutex_);
  for (const std::string& key : {endpoint, std::string(kAnyEndpoint)}) {
    const auto it = faults_.find(key);
    if (it == faults_.end() || it->second.empty()) continue;
    QueuedFault& queued = it->second.front();
    // Copied because pop_front below destroys the queue entry while its values are still needed
    // for the reply.
    const Fault fault = queued.fault;
    // A fault injected with count 3 serves three requests: remaining goes 3, 2, 1, 0 and the entry
    // is dropped on the third. queued_faults_ counts entries, not uses, so it falls only then.
    if (--queued.remaining <= 0) {
      it->second.pop_front();
      --queued_faults_;
      if (it->second.empty()) faults_.erase(it);
    }
    ServiceReply reply;
    switch (fault.kind) {
      case Fault::Kind::kStatus:
        reply.status = fault.status;
        reply.body = fault.body;
        break;
      case Fault::Kind::kDelay:
        // Zero would read as "no delay"; one millisecond keeps it a delay fault.
        reply.delay = std::max(fault.delay, std::chrono::milliseconds(1));
        break;
      case Fault::Kind::kDropConnection:
        reply.drop_connection = true;
        break;
      case Fault::Kind::kMalformedJson:
        // Cut off after "idToken" on purpose: the status stays 200 and the client meets a body
        // that does not parse.
        reply.body = R"({"localId": "abc", "idToken": )";
        break;
      case Fault::Kind::kOversizedBody:
        // At least 1, because 0 means no oversized body in the reply, and capped so that a large
        // request cannot ask for unlimited output.
        reply.oversized_bytes = std::clamp<std::size_t>(fault.body_bytes, 1, kMaxOversizedBytes);
        break;
    }
    return reply;
  }
  return std::nullopt;
}

// Only disabled methods are stored, so a name that was never set counts as enabled.
bool IdentityService::MethodEnabled(const std::string& method) const {
  return disabled_methods_.count(method) == 0;
}

// Call with mutex_ held, after the change is made: the writer reads changes_ and copies the
// accounts under the same lock, so a copy taken at number 9 contains changes 1 to 9. Numbers start
// at 1, which leaves 0 free for "nothing to save".
ServiceReply IdentityService::Persist(ServiceReply reply) {
  reply.commit_ticket = ++changes_;
  return reply;
}

bool IdentityService::WaitDurable(std::uint64_t ticket) {
  if (options_.data_file.empty()) return true;
  std::unique_lock lock(commit_mutex_);
  // Raised, never lowered: a waiter with an older ticket may arrive after one with a newer ticket.
  requested_ = std::max(requested_, ticket);
  // Writer and waiters share this condition variable, so all are woken; waking just one could pick
  // another waiter and leave the writer asleep.
  commit_changed_.notify_all();
  // Bounded by one write: the writer takes every request it sees, and on stop
  // finishes those asked for before it leaves.
  commit_changed_.wait(lock, [&] { return durable_ >= ticket || failed_through_ >= ticket; });
  return durable_ >= ticket;
}

void IdentityService::WriteLoop() {
  std::unique_lock lock(commit_mutex_);
  for (;;) {
    // Work exists when a request lies beyond both the last written and the last failed change.
    // Counting failures too keeps the writer from retrying changes that have already been undone.
    commit_changed_.wait(lock, [&] {
      return stop_writer_ || requested_ > std::max(durable_, failed_through_);
    });
    if (requested_ <= std::max(durable_, failed_through_)) return;  // stopping, nothing asked
    // Released before mutex_ is taken, so the two locks are never held together and cannot
    // deadlock, and new waiters can register during the write.
    lock.unlock();
    std::uint64_t covered;
    std::map<std::string, Account> snapshot;
    {
      std::lock_guard state(mutex_);
      // May run ahead of what was asked for: if ticket 7 was requested while changes_ is already
      // 9, this write covers 9, and the waiters for 8 and 9 need no write of their own.
      covered = changes_;
      snapshot = store_.accounts();
    }
    const bool written = store_.Write(AccountStore::Serialize(snapshot)).empty();
    {
      std::lock_guard state(mutex_);
      if (written) {
        // Moved in only after the write succeeded, so last_written_ keeps matching the file's
        // content.
        last_written_ = std::move(snapshot);
      } else {
        // Answered as failures, so nothing of them may stay: back to what the file holds.
        store_.Replace(last_written_);
        // Read again because requests may have changed accounts during the write. Replace has
        // dropped those changes as well, so their tickets must fail too: with 9 copied and 11
        // reached by now, 10 and 11 fail along with 9.
        covered = changes_;
      }
    }
    lock.lock();
    (written ? durable_ : failed_through_) = covered;
    commit_changed_.notify_all();
  }
}

// Tested on a candidate copy before it replaces the stored account, so a refusal leaves the store
// untouched. Exactly kMaxAccountBytes still fits.
std::optional<ServiceReply> IdentityService::TooLarge(const Account& candidate) {
  if (AccountStore::SerializedBytes(candidate) <= AccountStore::kMaxAccountBytes) return std::nullopt;
  return ErrorReply(400, "INVALID_PAYLOAD : the account would exceed " +
                             std::to_string(AccountStore::kMaxAccountBytes) + " bytes");
}

std::optional<ServiceReply> IdentityService::NoRoom() const {
  if (store_.accounts().size() < AccountStore::kMaxAccounts) return std::nullopt;
  return ErrorReply(400, "QUOTA_EXCEEDED : Exceeded quota for account creation.");
}

// Builds the ID token from the account as it stands, so profile changes must be made before the
// call. With new_refresh_token it also adds to the account, and the caller then has to return
// through Persist.
IdentityService::Tokens IdentityService::IssueTokens(Account& account,
                                                     const std::string& sign_in_provider,
                                                     bool new_refresh_token) {
  // Token times are in seconds. Issued at 1000 with a lifetime of 3600, a token carries exp 4600.
  const std::int64_t now = NowMs() / 1000;
  json identities = json::object();
  for (const ProviderInfo& p : VisibleProviders(account)) {
    identities[p.provider_id] = json::array({p.federated_id});
  }
  json claims = {
      {"iss", std::string("https://") + nimbus::auth::kSecureTokenServiceHost + "/" +
                  options_.project_id},
      {"aud", options_.project_id},
      {"sub", account.uid},
      {"user_id", account.uid},
      {"iat", now},
      {"auth_time", now},
      {"exp", now + token_lifetime_.count()},
      {"email_verified", account.email_verified},
      {"gen", account.id_token_generation},
      {"emulator", true},
      {"nimbus", {{"sign_in_provider", sign_in_provider}, {"identities", identities}}}};
  if (!account.email.empty()) claims["email"] = account.email;
  if (!account.display_name.empty()) claims["name"] = account.display_name;

  Tokens tokens;
  tokens.id_token = MakeUnsignedJwt(claims);
  if (!new_refresh_token) return tokens;
  // The uid in front of the dot names the account the token belongs to; the random part makes it
  // unguessable by uid alone.
  tokens.refresh_token = account.uid + "." + RandomId(40);
  // Only the token's hash is stored, so the reply is the one place where its text appears. The
  // account's current refresh generation is recorded with it.
  account.refresh_tokens.push_back(
      {Sha256Hex(tokens.refresh_token), account.refresh_generation, sign_in_provider});
  // New entries go to the back, so the front is the oldest; a sign-in beyond the cap drops that
  // one and the newest tokens stay.
  if (account.refresh_tokens.size() > AccountStore::kMaxRefreshTokensPerAccount) {
    account.refresh_tokens.erase(account.refresh_tokens.begin());
  }
  return tokens;
}

// Call with mutex_ held and use the pointer only under that lock. The claims are tested for
// project and issuer first, then types, expiry, account, generation and disabled state; the first
// failure fills *error and returns null.
Account* IdentityService::AccountForIdToken(const std::string& id_token, ServiceReply* error) {
  if (id_token.empty()) {
    *error = ErrorReply(400, "MISSING_ID_TOKEN");
    return nullptr;
  }
  const std::optional<json> claims = DecodeJwtPayload(id_token);
  const std::string issuer =
      std::string("https://") + nimbus::auth::kSecureTokenServiceHost + "/" + options_.project_id;
  if (!claims || ClaimText(*claims, "aud") != options_.project_id ||
      ClaimText(*claims, "iss") != issuer || ClaimText(*claims, "sub").empty()) {
    *error = ErrorReply(400, "INVALID_ID_TOKEN");
    return nullptr;
  }
  const auto exp = claims->find("exp");
  const auto gen = claims->find("gen");
  // The types are checked before get is called, because a claim of the wrong type would otherwise
  // throw or be converted.
  if (exp == claims->end() || !exp->is_number_integer() || gen == claims->end() ||
      !gen->is_number_unsigned()) {
    *error = ErrorReply(400, "INVALID_ID_TOKEN");
    return nullptr;
  }
  // The expiry second itself is already too late: with exp 4600 the token is accepted up to 4599.
  if (NowMs() / 1000 >= exp->get<std::int64_t>()) {
    *error = ErrorReply(400, "TOKEN_EXPIRED");
    return nullptr;
  }
  Account* account = store_.FindByUid(ClaimText(*claims, "sub"));
  if (account == nullptr) {
    *error = ErrorReply(400, "USER_NOT_FOUND");
    return nullptr;
  }
  // Raising the account's generation makes every token issued under the old number fail here,
  // whatever its exp says.
  if (gen->get<std::uint64_t>() != account->id_token_generation) {
    *error = ErrorReply(400, "TOKEN_EXPIRED");
    return nullptr;
  }
  if (account->disabled) {
    *error = ErrorReply(400, "USER_DISABLED");
    return nullptr;
  }
  return account;
}

// Covers three cases: a new anonymous account, a new password account and, with link set and an ID
// token sent, adding a password to an existing account, which keeps its uid. All checks come
// before the first change to the store.
ServiceReply IdentityService::SignupNewUser(const Body& body, const std::string& new_hash,
                                            bool link) {
  const std::string email = Lower(body.Text("email"));
  const std::string password = body.Text("password");
  const std::string id_token = body.Text("idToken");
  Account* account = nullptr;
  if (link && !id_token.empty()) {
    ServiceReply error;
    account = AccountForIdToken(id_token, &error);
    if (account == nullptr) return error;
  }
  // Anonymous only if both fields are empty. With just one of them the request counts as a
  // password sign-up and is answered with the error for the missing one.
  const bool anonymous = account == nullptr && email.empty() && password.empty();
  if (!MethodEnabled(anonymous ? kMethodAnonymous : kMethodPassword)) {
    return ErrorReply(400, "OPERATION_NOT_ALLOWED");
  }
  if (!anonymous) {
    if (email.empty()) return ErrorReply(400, "MISSING_EMAIL");
    if (password.empty()) return ErrorReply(400, "MISSING_PASSWORD");
    if (!ValidEmail(email)) return ErrorReply(400, "INVALID_EMAIL");
    if (password.size() < kMinPasswordLength) {
      return ErrorReply(400, kWeakPassword);
    }
    const Account* owner = store_.FindByEmail(email);
    // When linking, the address may already belong to the account itself; only another owner is a
    // conflict.
    if (owner != nullptr && owner != account) return ErrorReply(400, "EMAIL_EXISTS");
    if (account != nullptr && !account->password_hash.empty()) {
      return ErrorReply(400, "PROVIDER_ALREADY_LINKED");
    }
    // The length was accepted above, so an empty hash means that hashing gave no result. Storing
    // it would leave an account that looks as if it had no password.
    if (new_hash.empty()) return ErrorReply(500, "INTERNAL_ERROR", "backendError");
  }

  const std::int64_t now = NowMs();
  const bool created = account == nullptr;
  if (created) {
    if (std::optional<ServiceReply> error = NoRoom()) return *error;
    Account fresh;
    fresh.uid = store_.NewUid();
    fresh.created_at_ms = now;
    fresh.anonymous = anonymous;
    fresh.display_name = body.Text("displayName");
    // The pointer now refers to the stored account, so the changes and the refresh token below
    // land in the store rather than in the moved-from local.
    account = &store_.Insert(std::move(fresh));
  }
  if (!anonymous) {
    account->email = email;
    account->password_hash = new_hash;
    account->password_updated_at_ms = now;
    account->anonymous = false;
  }
  account->last_login_at_ms = now;
  const Tokens tokens = IssueTokens(*account, anonymous ? "anonymous" : kMethodPassword);
  json out = {{"localId", account->uid},
              {"idToken", tokens.id_token},
              {"refreshToken", tokens.refresh_token},
              {"expiresIn", std::to_string(token_lifetime_.count())}};
  if (!account->email.empty()) out["email"] = account->email;
  if (!account->display_name.empty()) out["displayName"] = account->display_name;
  return Persist(JsonReply(out));
}

// Applies the lockout and failure count to a comparison made before the lock was taken. A success
// clears the count, issues tokens and is persisted; a failure changes only attempts_, which is not
// saved in the data file.
ServiceReply IdentityService::VerifyPassword(const Body& body, const std::string& checked_hash,
                                             bool matches) {
  if (!MethodEnabled(kMethodPassword)) return ErrorReply(400, "OPERATION_NOT_ALLOWED");
  const std::string email = Lower(body.Text("email"));
  const std::string password = body.Text("password");
  if (email.empty()) return ErrorReply(400, "MISSING_EMAIL");
  if (password.empty()) return ErrorReply(400, "MISSING_PASSWORD");
  if (!ValidEmail(email)) return ErrorReply(400, "INVALID_EMAIL");
  Account* account = store_.FindByEmail(email);
  if (account == nullptr) return ErrorReply(400, "EMAIL_NOT_FOUND");

  const std::int64_t now = NowMs();
  // Keyed by uid, so changing the e-mail address does not reset the count. A missing entry is
  // created with zero failures and no lock.
  Attempts& attempts = attempts_[account->uid];
  // Tested before the comparison result is used, so even the right password is refused while the
  // lock lasts.
  if (attempts.locked_until_ms > now) {
    return ErrorReply(400,
                      "TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has been temporarily "
                      "disabled due to many failed login attempts.");
  }
  // The hash changed since it was checked: check the new one (rare, so under the lock).
  if (account->password_hash != checked_hash) {
    matches = !account->password_hash.empty() &&
              emulator::VerifyPassword(password, account->password_hash);
  }
  if (!matches) {
    // With a limit of 5, the fifth wrong password still answers INVALID_PASSWORD but starts the
    // five-minute lock; the sixth try is refused as locked. The count restarts at 0, so a full set
    // of tries is available once the lock ends.
    if (++attempts.failures >= options_.max_wrong_passwords) {
      attempts.failures = 0;
      attempts.locked_until_ms = now + kLockoutMs;
    }
    return ErrorReply(400, "INVALID_PASSWORD");
  }
  // Ends the life of the attempts reference, which must not be used below. The disabled check
  // follows, so that state is revealed only to a caller who knows the password.
  attempts_.erase(account->uid);
  if (account->disabled) return ErrorReply(400, "USER_DISABLED");

  account->last_login_at_ms = now;
  const Tokens tokens = IssueTokens(*account, kMethodPassword);
  json out = {{"localId", account->uid},
              {"email", account->email},
              {"registered", true},
              {"idToken", tokens.id_token},
              {"refreshToken", tokens.refresh_token},
              {"expiresIn", std::to_string(token_lifetime_.count())}};
  if (!account->display_name.empty()) out["displayName"] = account->display_name;
  return Persist(JsonReply(out));
}

ServiceReply IdentityService::GetAccountInfo(const Body& body) {
  ServiceReply error;
  const Account* account = AccountForIdToken(body.Text("idToken"), &error);
  if (account == nullptr) return error;
  return JsonReply({{"users", json::array({UserJson(*account)})}});
}

// Works on a copy of the account and stores it only when every check has passed, including the
// size of the result. Empty text fields mean "leave as it is"; clearing goes through
// deleteAttribute and deleteProvider.
ServiceReply IdentityService::SetAccountInfo(const Body& body, const std::string& new_hash,
                                            const std::string& api_key) {
  ServiceReply error;
  // A mailed code stands in for the ID token and carries the whole change.
  if (const std::string code = body.Text("oobCode"); !code.empty()) {
    const Account* changed = ApplyEmailCode(code, api_key, &error);
    if (changed == nullptr) return error;
    json out = json::object();
    AddProfile(*changed, &out);
    return Persist(JsonReply(out));
  }
  Account* account = AccountForIdToken(body.Text("idToken"), &error);
  if (account == nullptr) return error;

  // Check everything first so a rejected request changes nothing.
  const std::string email = Lower(body.Text("email"));
  const std::string password = body.Text("password");
  if (!email.empty()) {
    if (!ValidEmail(email)) return ErrorReply(400, "INVALID_EMAIL");
    const Account* owner = store_.FindByEmail(email);
    if (owner != nullptr && owner != account) return ErrorReply(400, "EMAIL_EXISTS");
  }
  if (!password.empty()) {
    if (password.size() < kMinPasswordLength) {
      return ErrorReply(400, kWeakPassword);
    }
    if (new_hash.empty()) return ErrorReply(500, "INTERNAL_ERROR", "backendError");
  }
  const std::vector<std::string> delete_attributes = body.List("deleteAttribute");
  for (const std::string& attribute : delete_attributes) {
    if (attribute != "DISPLAY_NAME" && attribute != "PHOTO_URL") {
      return ErrorReply(400, "INVALID_PAYLOAD : deleteAttribute takes DISPLAY_NAME or PHOTO_URL");
    }
  }

  Account candidate = *account;
  // A new address has not been proven yet, so it loses the verified mark; sending the current
  // address again keeps it.
  if (!email.empty() && email != candidate.email) {
    candidate.email = email;
    candidate.email_verified = false;
  }
  if (!password.empty()) {
    candidate.password_hash = new_hash;
    candidate.password_updated_at_ms = NowMs();
  }
  if (const std::string name = body.Text("displayName"); !name.empty()) candidate.display_name = name;
  if (const std::string photo = body.Text("photoUrl"); !photo.empty()) candidate.photo_url = photo;
  // Runs after the new values are set, so a request that both sets and deletes an attribute ends
  // with it empty. The names were checked above, so anything but DISPLAY_NAME is PHOTO_URL.
  for (const std::string& attribute : delete_attributes) {
    (attribute == "DISPLAY_NAME" ? candidate.display_name : candidate.photo_url).clear();
  }
  for (const std::string& provider : body.List("deleteProvider")) {
    // Both ways in that belong to the password provider go together, the password and the e-mailed
    // link; the address itself stays.
    if (provider == kMethodPassword) {
      candidate.password_hash.clear();
      candidate.email_link = false;
    }
    std::erase_if(candidate.providers,
                  [&](const ProviderInfo& p) { return p.provider_id == provider; });
  }
  if (!candidate.email.empty() && !candidate.password_hash.empty()) candidate.anonymous = false;
  if (std::optional<ServiceReply> error = TooLarge(candidate)) return *error;
  // Saved before the assignment overwrites it, since the recovery code has to name the address the
  // account has just left.
  const std::string old_email = account->email;
  *account = std::move(candidate);
  IssueRecoverEmailCode(*account, old_email, api_key);

  json out = json::object();
  AddProfile(*account, &out);
  if (body.Flag("returnSecureToken")) {
    const Tokens tokens = IssueTokens(*account, kMethodPassword);
    out["idToken"] = tokens.id_token;
    out["refreshToken"] = tokens.refresh_token;
    out["expiresIn"] = std::to_string(token_lifetime_.count());
  }
  return Persist(JsonReply(out));
}

ServiceReply IdentityService::DeleteAccount(const Body& body) {
  ServiceReply error;
  const Account* account = AccountForIdToken(body.Text("idToken"), &error);
  if (account == nullptr) return error;
  // Copied because Erase destroys the account that the pointer refers to, and the uid is still
  // needed to drop its attempts.
  const std::string uid = account->uid;
  store_.Erase(uid);
  attempts_.erase(uid);
  return Persist(JsonReply(json::object()));
}

// With a providerId the request starts a provider sign-in; otherwise it reports how the given
// address can sign in. An unknown address is no error: the lists are empty and registered is
// false.
ServiceReply IdentityService::CreateAuthUri(const Body& body, const ServiceRequest& request) {
  if (body.Has("providerId")) return CreateProviderAuthUri(body, request);
  const std::string email = Lower(body.Text("identifier"));
  if (email.empty()) return ErrorReply(400, "MISSING_EMAIL");
  if (!ValidEmail(email)) return ErrorReply(400, "INVALID_IDENTIFIER");
  const Account* account = store_.FindByEmail(email);
  json providers = json::array();
  json methods = json::array();
  if (account != nullptr) {
    for (const ProviderInfo& p : VisibleProviders(*account)) {
      providers.push_back(p.provider_id);
      // One provider, two ways in: the password and e-mailed links.
      if (p.provider_id != kMethodPassword) {
        methods.push_back(p.provider_id);
        continue;
      }
      if (!account->password_hash.empty()) methods.push_back(kMethodPassword);
      if (account->email_link) methods.push_back(kMethodEmailLink);
    }
  }
  return JsonReply({{"allProviders", providers},
                    {"signinMethods", methods},
                    {"registered", account != nullptr},
                    {"sessionId", RandomId(24)}});
}

}  // namespace velmora::emulator
