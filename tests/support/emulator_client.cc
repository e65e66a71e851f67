// Admin calls to the identity emulator over HTTP, with libcurl.
#include "tests/support/emulator_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace velmora::testing {
namespace {

using nlohmann::json;

// Turns each admin call into one HTTP request to the emulator and its JSON answer into plain
// structs. Admin does the transfer; AdminOk and GetMember sit on top of it and record a test
// failure when the answer is not the expected one, so callers just return early. Start must
// succeed before other calls, because it sets the host and port that Admin builds its URL from.
// After that the admin calls only read those members and use a curl handle of their own, which
// lets several threads make them at once.
constexpr std::size_t kMaxReplyBytes = 64 * 1024 * 1024;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Libcurl may call this several times for one reply, with bytes that are not null-terminated, so
// each piece is appended by length.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  // Returning less than was offered makes libcurl abort the transfer, and Admin then reports
  // status 0. A body of exactly the limit still passes.
  if (body->size() + size * count > kMaxReplyBytes) return 0;
  body->append(data, size * count);
  return size * count;
}

// Bad JSON gives a discarded value instead of an exception. It is not an object, so the is_object
// checks of the callers reject it.
json Parse(const std::string& text) { return json::parse(text, nullptr, /*allow_exceptions=*/false); }

// A missing member, one of another type and an object argument that is not an object all give an
// empty string; find returns end() for the last. Flag and Number fall back to false and 0 in the
// same way.
std::string Text(const json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool Flag(const json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}
std::int64_t Number(const json& object, const char* name) {
  const auto it = object.find(name);
  // Integers only: 12.0 is stored as a float and gives 0.
  return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

const char* KindName(emulator::Fault::Kind kind) {
  switch (kind) {
    case emulator::Fault::Kind::kStatus: return "status";
    case emulator::Fault::Kind::kDelay: return "delay";
    case emulator::Fault::Kind::kDropConnection: return "drop";
    case emulator::Fault::Kind::kMalformedJson: return "malformedJson";
    case emulator::Fault::Kind::kOversizedBody: return "oversizedBody";
  }
  // Reached only by a value that matches none of the enumerators above.
  return "";
}

}  // namespace

EmulatorClient::EmulatorClient() {
  // Shared by all clients in the process: libcurl's global set-up has to be complete before the
  // first handle is made, and call_once makes other threads wait for it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

EmulatorClient::~EmulatorClient() { Stop(); }

bool EmulatorClient::Start() {
  std::string address;
  // A variable that is set but empty counts as not set.
  if (const char* named = std::getenv(kTestEmulatorEnv); named != nullptr && *named != '\0') {
    address = named;
  } else {
    local_ = StartLocalEmulator(&error_);
    if (local_ == nullptr) return false;
    address = local_->address();
  }
  // The last colon splits the address, so a bracketed IPv6 host such as [::1]:8080 keeps its own
  // colons.
  const std::size_t colon = address.rfind(':');
  port_ = colon == std::string::npos ? 0 : std::atoi(address.c_str() + colon + 1);
  // An address without a colon has port 0 by now and fails here too, so the substr below gets a
  // real position. Text with no leading number also gives port 0.
  if (colon == 0 || port_ <= 0 || port_ > 65535) {
    error_ = "not host:port: \"" + address + "\"";
    return false;
  }
  // Must come before Reset, whose requests already need the host and port.
  host_ = address.substr(0, colon);
  if (!Reset()) {
    error_ = "the emulator at " + address + " does not answer its admin interface";
    return false;
  }
  return true;
}

// The host and port keep their values, so address() still names the emulator after it has stopped.
void EmulatorClient::Stop() { local_.reset(); }

std::string EmulatorClient::address() const { return host_ + ":" + std::to_string(port_); }

// A program that runs several tests against one emulator starts each from the same state.
bool EmulatorClient::Reset() {
  // Stops at the first call that fails; the later ones are then not sent.
  if (!AdminOk("DELETE", "accounts") || !AdminOk("DELETE", "oobCodes") ||
      !AdminOk("DELETE", "faults") || !AdminOk("DELETE", "requests")) {
    return false;
  }
  // The emulator reports which methods are off, so the ones that an earlier test disabled can be
  // turned on again by name.
  const std::optional<json> disabled =
      GetMember("config", "disabledSignInMethods", Shape::kArray);
  if (!disabled) return false;
  // Starts as an object because a default json value is null: with nothing disabled the request
  // carries {} and not null.
  json enable = json::object();
  for (const json& name : *disabled) {
    if (name.is_string()) enable[name.get<std::string>()] = true;
  }
  return AdminOk("POST", "config",
                 json{{"tokenLifetimeSeconds", 3600}, {"signInMethods", enable}}.dump());
}

EmulatorClient::Reply EmulatorClient::Admin(const std::string& method, const std::string& call,
                                            const std::string& body) {
  Reply reply;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (easy == nullptr) return reply;
  const std::string url = "http://" + address() + "/emulator/v1/" + call;
  // Libcurl keeps a pointer to this list, so it must live until the transfer is over.
  std::unique_ptr<curl_slist, ListDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
  // Keeps libcurl from using signals for timeouts, which is needed when several threads make
  // requests.
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  // Limits the whole transfer, so an emulator that hangs ends in status 0 and not in a stuck test.
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 30L);
  if (!body.empty()) {
    // Libcurl does not copy the body; the caller's string has to stay alive until
    // curl_easy_perform returns.
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.c_str());
    // The option is read as a long from variable arguments, where no conversion takes place, hence
    // the cast.
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &reply.body);
  // An HTTP error such as 404 still counts as CURLE_OK and gets its status here. Status 0 is left
  // for transfers that broke off, possibly with part of a body.
  if (curl_easy_perform(easy.get()) == CURLE_OK) {
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  }
  return reply;
}

std::optional<json> EmulatorClient::GetMember(const std::string& call, const char* member,
                                              Shape expected) {
  const Reply reply = Admin("GET", call);
  json parsed = Parse(reply.body);
  // The order matters: contains and the lookups are reached only once the value is known to be an
  // object.
  if (reply.status == 200 && parsed.is_object() && parsed.contains(member) &&
      (expected == Shape::kArray ? parsed[member].is_array() : parsed[member].is_object())) {
    return std::move(parsed[member]);
  }
  ADD_FAILURE() << "emulator admin call GET " << call << " answered " << reply.status << ": "
                << reply.body;
  return std::nullopt;
}

bool EmulatorClient::AdminOk(const std::string& method, const std::string& call,
                             const std::string& body) {
  const Reply reply = Admin(method, call, body);
  if (reply.status == 200) return true;
  ADD_FAILURE() << "emulator admin call " << method << " " << call << " answered " << reply.status
                << ": " << reply.body;
  return false;
}

std::vector<emulator::AccountInfo> EmulatorClient::ListAccounts() {
  const std::optional<json> list = GetMember("accounts", "accounts", Shape::kArray);
  std::vector<emulator::AccountInfo> accounts;
  // Empty both for no accounts and for a failed call; the second has already been recorded as a
  // test failure.
  if (!list) return accounts;
  for (const json& item : *list) {
    emulator::AccountInfo account;
    account.uid = Text(item, "localId");
    account.email = Text(item, "email");
    account.display_name = Text(item, "displayName");
    account.photo_url = Text(item, "photoUrl");
    account.email_verified = Flag(item, "emailVerified");
    account.disabled = Flag(item, "disabled");
    account.anonymous = Flag(item, "anonymous");
    account.has_password = Flag(item, "hasPassword");
    account.created_at_ms = Number(item, "createdAt");
    account.last_login_at_ms = Number(item, "lastLoginAt");
    if (const auto it = item.find("providerUserInfo"); it != item.end() && it->is_array()) {
      for (const json& p : *it) {
        // The values are matched to the provider's fields by position, so this order must follow
        // the struct.
        account.providers.push_back({Text(p, "providerId"), Text(p, "federatedId"), Text(p, "email"),
                                     Text(p, "displayName"), Text(p, "photoUrl")});
      }
    }
    accounts.push_back(std::move(account));
  }
  return accounts;
}

// The result can be dropped because AdminOk has already failed the test if the call went wrong.
void EmulatorClient::ClearAccounts() { AdminOk("DELETE", "accounts"); }

bool EmulatorClient::DisableAccount(const std::string& uid, bool disabled) {
  // One path serves both directions; passing false enables the account again.
  return AdminOk("POST", "accounts/" + uid + ":disable", json{{"disabled", disabled}}.dump());
}

void EmulatorClient::SetTokenLifetime(std::chrono::seconds lifetime) {
  // Sent in seconds, so a caller's std::chrono::minutes(2) arrives as 120.
  AdminOk("POST", "config", json{{"tokenLifetimeSeconds", lifetime.count()}}.dump());
}

bool EmulatorClient::ExpireIdTokens(const std::string& uid) {
  return AdminOk("POST", "accounts/" + uid + ":expireIdTokens");
}

bool EmulatorClient::RevokeRefreshTokens(const std::string& uid) {
  return AdminOk("POST", "accounts/" + uid + ":revokeRefreshTokens");
}

std::vector<emulator::OobCode> EmulatorClient::OobCodes() {
  const std::optional<json> list = GetMember("oobCodes", "oobCodes", Shape::kArray);
  std::vector<emulator::OobCode> codes;
  if (!list) return codes;
  for (const json& item : *list) {
    emulator::OobCode code;
    code.code = Text(item, "oobCode");
    code.request_type = Text(item, "requestType");
    code.email = Text(item, "email");
    code.new_email = Text(item, "newEmail");
    code.uid = Text(item, "localId");
    code.locale = Text(item, "locale");
    code.continue_url = Text(item, "continueUrl");
    code.link = Text(item, "oobLink");
    code.issued_at_ms = Number(item, "issuedAt");
    code.used = Flag(item, "used");
    code.expired = Flag(item, "expired");
    codes.push_back(std::move(code));
  }
  return codes;
}

void EmulatorClient::ClearOobCodes() { AdminOk("DELETE", "oobCodes"); }

bool EmulatorClient::ExpireOobCode(const std::string& code) {
  // Goes to Admin directly, since AdminOk would fail the test on the 404 that is a valid answer
  // here.
  const Reply reply = Admin("POST", "oobCodes/" + code + ":expire");
  if (reply.status == 200) return true;
  // An unknown code is an answer, not a broken emulator.
  const json parsed = Parse(reply.body);
  // Status and message must both match; a 404 for another reason, such as a wrong path, still
  // fails the test.
  if (reply.status == 404 && parsed.is_object() && parsed.contains("error") &&
      parsed["error"].is_object() && Text(parsed["error"], "message") == "INVALID_OOB_CODE") {
    return false;
  }
  ADD_FAILURE() << "emulator admin call POST oobCodes/" << code << ":expire answered "
                << reply.status << ": " << reply.body;
  return false;
}

void EmulatorClient::SetSignInMethodEnabled(const std::string& method, bool enabled) {
  // The inner braces make an object with one entry: method "password" and false give
  // {"signInMethods":{"password":false}}.
  AdminOk("POST", "config", json{{"signInMethods", {{method, enabled}}}}.dump());
}

bool EmulatorClient::InjectFault(const std::string& endpoint, const emulator::Fault& fault,
                                 int count) {
  // All fields are sent whatever the kind is, so unused ones go out with the values they have in
  // the fault.
  const json body = {{"endpoint", endpoint},
                     {"kind", KindName(fault.kind)},
                     {"status", fault.status},
                     {"body", fault.body},
                     {"delayMs", fault.delay.count()},
                     {"bytes", fault.body_bytes},
                     {"count", count}};
  return AdminOk("POST", "faults", body.dump());
}

void EmulatorClient::ClearFaults() { AdminOk("DELETE", "faults"); }

std::size_t EmulatorClient::RequestCount(const std::string& endpoint) {
  const std::optional<json> counts = GetMember("requests", "requestCounts", Shape::kObject);
  if (!counts) return 0;
  const auto it = counts->find(endpoint);
  // The parser stores non-negative integers as unsigned, so real counts pass. An endpoint that is
  // not listed counts as 0.
  return it != counts->end() && it->is_number_unsigned() ? it->get<std::size_t>() : 0;
}

}  // namespace velmora::testing
