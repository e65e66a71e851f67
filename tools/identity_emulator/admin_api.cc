// The emulator's admin calls, in C++ and as JSON over HTTP under "/emulator/v1/".
#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "nimbus/net/http_request_reader.h"
#include "tools/identity_emulator/identity_service.h"
#include "tools/identity_emulator/request_body.h"
#include "tools/identity_emulator/token_codec.h"

namespace velmora::emulator {

using nimbus::net::QueryParam;

namespace {

using nlohmann::json;

// Kept as an array, not a pointer, so HandleAdmin can take the prefix length from sizeof: 14 bytes
// less the closing NUL leaves 13 characters to strip.
constexpr char kAdminPrefix[] = "/emulator/v1/";
constexpr std::int64_t kMaxDelayMs = 10 * 60 * 1000;
// HandleAdmin narrows the count to int after checking it against this bound, so the bound must
// stay within int.
constexpr int kMaxFaultCount = 1000000;
// 315,360,000 seconds. Caps the token lifetime and also how far one "clock" call may advance.
constexpr std::int64_t kMaxTokenLifetimeSeconds = 10LL * 365 * 24 * 3600;

json AccountJson(const AccountInfo& a) {
  json providers = json::array();
  for (const ProviderInfo& p : a.providers) {
    // Each inner pair starts with a string, so the JSON library builds an object here, not a
    // nested array.
    providers.push_back({{"providerId", p.provider_id}, {"federatedId", p.federated_id},
                         {"email", p.email}, {"displayName", p.display_name},
                         {"photoUrl", p.photo_url}});
  }
  return {{"localId", a.uid}, {"email", a.email}, {"displayName", a.display_name},
          {"photoUrl", a.photo_url}, {"emailVerified", a.email_verified},
          {"disabled", a.disabled}, {"anonymous", a.anonymous},
          {"hasPassword", a.has_password}, {"createdAt", a.created_at_ms},
          {"lastLoginAt", a.last_login_at_ms}, {"providerUserInfo", providers}};
}

// The match is exact and case-sensitive. A missing "kind" reaches this as an empty string and gets
// nullopt like an unknown one.
std::optional<Fault::Kind> KindNamed(const std::string& name) {
  if (name == "status") return Fault::Kind::kStatus;
  if (name == "delay") return Fault::Kind::kDelay;
  if (name == "drop") return Fault::Kind::kDropConnection;
  if (name == "malformedJson") return Fault::Kind::kMalformedJson;
  if (name == "oversizedBody") return Fault::Kind::kOversizedBody;
  return std::nullopt;
}

// Reads an optional integer member within [low, high]; false when present but wrong.
bool ReadInt(const json& object, const char* name, std::int64_t low, std::int64_t high,
             std::int64_t* out) {
  const auto it = object.find(name);
  // Absent leaves *out alone, so whatever the caller put there beforehand is the default.
  if (it == object.end()) return true;
  // Refuses 3.0, "3" and null alike: the member must be written as a JSON integer.
  if (!it->is_number_integer()) return false;
  // An integer of 2^63 or more turns negative here, e.g. 18446744073709551615 becomes -1. The
  // callers' lower bounds are 0 or higher, so the range check then refuses it.
  const std::int64_t value = it->get<std::int64_t>();
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

// A decimal count within [low, high].
bool ParseCount(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t* out) {
  // At most nine digits, so the value cannot exceed 999999999 and std::stoll below can neither
  // overflow nor throw. Signs and spaces are refused too, while leading zeros pass: "007" is 7.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const std::int64_t value = std::stoll(text);
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

}  // namespace

// Walks the accounts in uid order, starting just past `after`. With uids a, b, c and a page size
// of 2, the first call returns a and b and sets *next to "b"; the second, given "b", returns c and
// leaves *next empty. page_size must be at least 1, because a full page is marked by its last
// entry.
std::vector<AccountInfo> IdentityService::ListAccountsPage(const std::string& after,
                                                           std::size_t page_size,
                                                           std::string* next) const {
  std::lock_guard lock(mutex_);
  const auto& accounts = store_.accounts();
  std::vector<AccountInfo> out;
  next->clear();
  // upper_bound needs no account with that uid, so paging carries on even if the account named by
  // the token was erased between two calls.
  for (auto it = after.empty() ? accounts.begin() : accounts.upper_bound(after);
       it != accounts.end(); ++it) {
    // Tested before adding, so *next is set only when a further account exists: a last page that
    // is exactly full still ends the listing.
    if (out.size() == page_size) {
      *next = out.back().uid;
      break;
    }
    out.push_back(ToAccountInfo(it->second));
  }
  return out;
}

std::vector<AccountInfo> IdentityService::ListAccounts() const {
  std::lock_guard lock(mutex_);
  std::vector<AccountInfo> out;
  for (const auto& [uid, account] : store_.accounts()) out.push_back(ToAccountInfo(account));
  return out;
}

// The accounts and attempts_ go in one locked step, but out-of-band codes stay until
// ClearOobCodes. The ticket is drawn under the lock, so it matches this change; the inner block
// then frees mutex_ before WaitDurable, whose result is dropped and so does not reach the caller.
void IdentityService::ClearAccounts() {
  std::uint64_t ticket;
  {
    std::lock_guard lock(mutex_);
    store_.Clear();
    attempts_.clear();
    ticket = ++changes_;
  }
  (void)WaitDurable(ticket);
}

bool IdentityService::SetAccountDisabled(const std::string& uid, bool disabled) {
  std::uint64_t ticket;
  {
    std::lock_guard lock(mutex_);
    Account* account = store_.FindByUid(uid);
    // Leaves before a ticket is drawn: an unknown uid changes nothing, so there is nothing to wait
    // for.
    if (account == nullptr) return false;
    account->disabled = disabled;
    ticket = ++changes_;
  }
  (void)WaitDurable(ticket);
  return true;
}

// Out-of-range values are pulled to the nearest bound, e.g. 0 becomes 1 second, whereas the
// "config" call refuses them with 400 before getting here. The lifetime is not part of the store,
// so no ticket is drawn.
void IdentityService::SetTokenLifetime(std::chrono::seconds lifetime) {
  std::lock_guard lock(mutex_);
  token_lifetime_ = std::clamp(lifetime, std::chrono::seconds(1),
                               std::chrono::seconds(kMaxTokenLifetimeSeconds));
}

std::chrono::seconds IdentityService::token_lifetime() const {
  std::lock_guard lock(mutex_);
  return token_lifetime_;
}

bool IdentityService::ExpireIdTokens(const std::string& uid) {
  std::uint64_t ticket;
  {
    std::lock_guard lock(mutex_);
    Account* account = store_.FindByUid(uid);
    if (account == nullptr) return false;
    // Outdates every ID token issued so far without listing them: one issued at generation 3 is
    // behind once this reaches 4. Refresh tokens have their own counter and are not touched.
    ++account->id_token_generation;
    ticket = ++changes_;
  }
  (void)WaitDurable(ticket);
  return true;
}

bool IdentityService::RevokeRefreshTokens(const std::string& uid) {
  std::uint64_t ticket;
  {
    std::lock_guard lock(mutex_);
    Account* account = store_.FindByUid(uid);
    if (account == nullptr) return false;
    // The entries in refresh_tokens stay where they are; it is their older generation that marks
    // them as revoked.
    ++account->refresh_generation;
    ticket = ++changes_;
  }
  (void)WaitDurable(ticket);
  return true;
}

std::vector<OobCode> IdentityService::OobCodes() const {
  std::lock_guard lock(mutex_);
  // The age check below works on this copy, so listing the codes does not alter the stored flags.
  std::vector<OobCode> out(oob_codes_.begin(), oob_codes_.end());
  const std::int64_t now = NowMs();
  const std::int64_t lifetime_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(kOobCodeLifetime).count();
  // A code whose age equals the lifetime exactly already counts as expired, and one expired by
  // ExpireOobCode stays so however young it is.
  for (OobCode& code : out) code.expired = code.expired || now - code.issued_at_ms >= lifetime_ms;
  return out;
}

// Returns true for any code still kept, even one already used or expired; false means no such
// code.
bool IdentityService::ExpireOobCode(const std::string& code) {
  std::lock_guard lock(mutex_);
  for (OobCode& kept : oob_codes_) {
    if (kept.code != code) continue;
    kept.expired = true;
    return true;
  }
  return false;
}

void IdentityService::ClearOobCodes() {
  std::lock_guard lock(mutex_);
  oob_codes_.clear();
}

void IdentityService::SetSignInMethodEnabled(const std::string& method, bool enabled) {
  std::lock_guard lock(mutex_);
  // The set holds the disabled names, so a name it has not seen counts as enabled, and enabling is
  // just removal.
  if (enabled) {
    disabled_methods_.erase(method);
  } else if (disabled_methods_.size() < 256) {
    // Names are not checked against the known methods, so the size limit keeps callers from
    // growing the set without end. With 256 names held, another disable is ignored without an
    // error; the "config" reply shows which names are in effect.
    disabled_methods_.insert(method);
  }
}

bool IdentityService::InjectFault(const std::string& endpoint, const Fault& fault, int count) {
  if (count <= 0) return false;
  // A 1xx is no final answer: the client would wait for one that never comes.
  if (fault.kind == Fault::Kind::kStatus && (fault.status < 200 || fault.status > 599)) return false;
  std::lock_guard lock(mutex_);
  // Counts queue entries over all endpoints, not repeats: a fault with a count of 1000 takes one
  // slot. Check and insertion share one lock, so parallel calls cannot overshoot the limit.
  if (queued_faults_ >= kMaxQueuedFaults) return false;
  faults_[endpoint].push_back({fault, count});
  ++queued_faults_;
  return true;
}

void IdentityService::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  // Must be reset along with the map, or the removed faults would keep using up the limit in
  // InjectFault.
  queued_faults_ = 0;
}

void IdentityService::AdvanceClock(std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  // Advances add up, two of 60 s giving 120000 ms. A negative step counts as zero, so time cannot
  // be moved back.
  clock_offset_ms_ += std::max<std::int64_t>(by.count(), 0);
}

std::size_t IdentityService::RequestCount(const std::string& endpoint) const {
  std::lock_guard lock(mutex_);
  // Uses find so that asking about an endpoint without requests adds no entry to the map.
  const auto it = request_counts_.find(endpoint);
  return it == request_counts_.end() ? 0 : it->second;
}

// Checks the peer, the path and the body in that order, then picks a branch by call name. A branch
// that does not support the method falls out of the chain to the 405 at the end. mutex_ is not
// held throughout: the methods called here lock it themselves, so a request with several steps is
// not atomic as a whole.
ServiceReply IdentityService::HandleAdmin(const ServiceRequest& request) {
  if (!request.from_loopback) {
    return ErrorReply(403, "PERMISSION_DENIED : admin calls are served to loopback peers only",
                      "forbidden");
  }
  // rfind with position 0 tests for a match at the very start only, making this a starts-with
  // check.
  if (request.path.rfind(kAdminPrefix, 0) != 0) {
    return ErrorReply(404, "NOT_FOUND : no such admin call", "notFound");
  }
  const std::string call = request.path.substr(sizeof(kAdminPrefix) - 1);
  const std::string& method = request.method;

  // A blank body stands for {}, so past this block `body` holds an object and the branches use it
  // unchecked. It is parsed for GET and DELETE too, so malformed JSON gets 400 whatever the call.
  std::optional<json> body = json::object();
  if (request.body.find_first_not_of(" \t\r\n") != std::string::npos) {
    body = ParseJson(request.body);
    if (!body || !body->is_object()) {
      return ErrorReply(400, "INVALID_PAYLOAD : Invalid JSON payload received.");
    }
  }

  if (call == "accounts") {
    if (method == "GET") {
      std::int64_t page_size = kDefaultAccountPageSize;
      const std::optional<std::string> size_text = QueryParam(request.query, "pageSize");
      if (size_text && !ParseCount(*size_text, 1, kMaxAccountPageSize, &page_size)) {
        return ErrorReply(400, "INVALID_PAGE_SIZE : pageSize takes 1 to " +
                                   std::to_string(kMaxAccountPageSize));
      }
      std::string next;
      json list = json::array();
      for (const AccountInfo& info :
           ListAccountsPage(QueryParam(request.query, "pageToken").value_or(""),
                            static_cast<std::size_t>(page_size), &next)) {
        list.push_back(AccountJson(info));
      }
      json out = {{"accounts", list}};
      // Left out on the last page; its absence tells the client to stop.
      if (!next.empty()) out["nextPageToken"] = next;
      return JsonReply(out);
    }
    if (method == "DELETE") {
      ClearAccounts();
      return JsonReply(json::object());
    }
  } else if (call.rfind("accounts/", 0) == 0 && method == "POST") {
    const std::string rest = call.substr(sizeof("accounts/") - 1);
    // The last colon splits uid from action, so a uid may contain colons: "a:b:disable" gives uid
    // "a:b" and action "disable". Without a colon the action is empty and ends in the 404 below.
    const std::size_t colon = rest.rfind(':');
    const std::string uid = rest.substr(0, colon);
    const std::string action = colon == std::string::npos ? "" : rest.substr(colon + 1);
    bool found = false;
    if (action == "disable") {
      const auto it = body->find("disabled");
      if (it != body->end() && !it->is_boolean()) {
        return ErrorReply(400, "INVALID_PAYLOAD : 'disabled' must be a boolean");
      }
      // Without the member the account is disabled; "disabled": false enables it again.
      found = SetAccountDisabled(uid, it == body->end() || it->get<bool>());
    } else if (action == "expireIdTokens") {
      found = ExpireIdTokens(uid);
    } else if (action == "revokeRefreshTokens") {
      found = RevokeRefreshTokens(uid);
    } else {
      return ErrorReply(404, "NOT_FOUND : no such admin call", "notFound");
    }
    if (!found) return ErrorReply(404, "USER_NOT_FOUND", "notFound");
    return JsonReply(json::object());
  } else if (call == "oobCodes") {
    if (method == "GET") {
      json list = json::array();
      for (const OobCode& c : OobCodes()) {
        list.push_back({{"oobCode", c.code}, {"requestType", c.request_type}, {"email", c.email},
                        {"newEmail", c.new_email}, {"localId", c.uid}, {"locale", c.locale},
                        {"continueUrl", c.continue_url}, {"oobLink", c.link},
                        {"issuedAt", c.issued_at_ms}, {"used", c.used}, {"expired", c.expired}});
      }
      return JsonReply({{"oobCodes", list}});
    }
    if (method == "DELETE") {
      ClearOobCodes();
      return JsonReply(json::object());
    }
  } else if (call.rfind("oobCodes/", 0) == 0 && method == "POST") {
    const std::string rest = call.substr(sizeof("oobCodes/") - 1);
    const std::size_t colon = rest.rfind(':');
    // The npos test must come first: npos + 1 wraps to 0, so "oobCodes/expire" would otherwise
    // pass as a valid action.
    if (colon == std::string::npos || rest.substr(colon + 1) != "expire") {
      return ErrorReply(404, "NOT_FOUND : no such admin call", "notFound");
    }
    if (!ExpireOobCode(rest.substr(0, colon))) return ErrorReply(404, "INVALID_OOB_CODE", "notFound");
    return JsonReply(json::object());
  } else if (call == "config") {
    if (method == "POST") {
      // 0 stands for "not given", which works because accepted values start at 1.
      std::int64_t lifetime = 0;
      if (!ReadInt(*body, "tokenLifetimeSeconds", 1, kMaxTokenLifetimeSeconds, &lifetime)) {
        return ErrorReply(400, "INVALID_PAYLOAD : tokenLifetimeSeconds out of range");
      }
      const auto methods = body->find("signInMethods");
      if (methods != body->end()) {
        if (!methods->is_object()) return ErrorReply(400, "INVALID_PAYLOAD : signInMethods");
        // Checks every entry before the second loop applies any, so {"password": false,
        // "emailLink": 1} is refused with nothing switched off.
        for (const auto& [name, enabled] : methods->items()) {
          if (!enabled.is_boolean()) return ErrorReply(400, "INVALID_PAYLOAD : signInMethods");
        }
        for (const auto& [name, enabled] : methods->items()) {
          SetSignInMethodEnabled(name, enabled.get<bool>());
        }
      }
      if (lifetime > 0) SetTokenLifetime(std::chrono::seconds(lifetime));
    }
    // POST gets the same answer as GET, so the client sees the settings in force after its change.
    if (method == "POST" || method == "GET") {
      json disabled = json::array();
      {
        // Scoped to the copying, as token_lifetime() below takes mutex_ itself.
        std::lock_guard lock(mutex_);
        for (const std::string& name : disabled_methods_) disabled.push_back(name);
      }
      return JsonReply({{"tokenLifetimeSeconds", token_lifetime().count()},
                        {"disabledSignInMethods", disabled}});
    }
  } else if (call == "requests") {
    if (method == "GET") {
      json counts = json::object();
      {
        std::lock_guard lock(mutex_);
        for (const auto& [endpoint, count] : request_counts_) counts[endpoint] = count;
      }
      return JsonReply({{"requestCounts", counts}});
    }
    if (method == "DELETE") {
      std::lock_guard lock(mutex_);
      request_counts_.clear();
      return JsonReply(json::object());
    }
  } else if (call == "clock") {
    if (method == "POST") {
      std::int64_t seconds = 0;
      // ReadInt accepts a missing member, so its presence is tested separately; otherwise an empty
      // body would pass as an advance of 0.
      if (!body->contains("advanceSeconds") ||
          !ReadInt(*body, "advanceSeconds", 1, kMaxTokenLifetimeSeconds, &seconds)) {
        return ErrorReply(400, "INVALID_PAYLOAD : advanceSeconds takes 1 to " +
                                   std::to_string(kMaxTokenLifetimeSeconds));
      }
      AdvanceClock(std::chrono::seconds(seconds));
      return JsonReply(json::object());
    }
  } else if (call == "faults") {
    if (method == "DELETE") {
      ClearFaults();
      return JsonReply(json::object());
    }
    if (method == "POST") {
      // A member of the wrong type reads as empty: "endpoint": 5 is refused like a missing one,
      // and "body": 5 gives an empty body.
      const auto text = [&](const char* name) {
        const auto it = body->find(name);
        return it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      const std::optional<Fault::Kind> kind = KindNamed(text("kind"));
      const std::string endpoint = text("endpoint");
      // These are the defaults ReadInt leaves in place. The size comes from Fault itself, 16777217
      // bytes, so the two cannot drift apart.
      std::int64_t count = 1, status = 503, delay_ms = 0,
                   bytes = static_cast<std::int64_t>(Fault{}.body_bytes);
      // All the ranges apply whatever the kind: a "delay" fault with status 700 is refused too.
      if (!kind || endpoint.empty() || !ReadInt(*body, "count", 1, kMaxFaultCount, &count) ||
          !ReadInt(*body, "status", 200, 599, &status) ||
          !ReadInt(*body, "delayMs", 0, kMaxDelayMs, &delay_ms) ||
          !ReadInt(*body, "bytes", 1, static_cast<std::int64_t>(kMaxOversizedBytes), &bytes)) {
        return ErrorReply(400,
                          "INVALID_PAYLOAD : a fault needs endpoint, kind (status, delay, drop, "
                          "malformedJson, oversizedBody) and in-range count, status, delayMs, bytes");
      }
      Fault fault;
      fault.kind = *kind;
      fault.status = static_cast<int>(status);
      fault.body = text("body");
      fault.delay = std::chrono::milliseconds(delay_ms);
      fault.body_bytes = static_cast<std::size_t>(bytes);
      // The count and status were checked above, so the one reason left for false is a full queue.
      if (!InjectFault(endpoint, fault, static_cast<int>(count))) {
        return ErrorReply(400, "INVALID_PAYLOAD : the fault queue is full");
      }
      return JsonReply(json::object());
    }
  } else {
    // Per-item paths with a method other than POST land here as well: GET on "accounts/x:disable"
    // gets 404, not 405.
    return ErrorReply(404, "NOT_FOUND : no such admin call", "notFound");
  }
  return ErrorReply(405, "METHOD_NOT_ALLOWED : unsupported method for this admin call");
}

}  // namespace velmora::emulator
