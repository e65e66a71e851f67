// Request body checks: known field names, their types and sizes.
#include "tools/identity_emulator/request_body.h"

#include <string>
#include <utility>

#include "tools/identity_emulator/identity_service.h"
#include "tools/identity_emulator/service_text.h"
#include "tools/identity_emulator/token_codec.h"

namespace velmora::emulator {
namespace {

using nlohmann::json;

// Turns a request body, JSON or form text, into a Body whose members have passed a table of known
// names, types and sizes, and builds the JSON replies. Parse and ParseForm differ in how they read
// the text; both hand the resulting object to Check, which looks up its members in kFields and
// tests them with Fits. The first member that fails ends the check with a 400 in *error and no
// Body. After that the getters read a missing or null field as an empty value or false.
enum class Type { kString, kBool, kStringList, kStringOrList, kInt64, kAny };

// max_bytes limits a string, or each string of a list. Fits does not look at it for the other
// types.
struct KnownField {
  const char* name;
  Type type;
  std::size_t max_bytes = 0;  // 0: the caller's general cap
};

// Profile texts as the service bounds them; they also keep every account within
// the data file's per-account cap.
constexpr std::size_t kMaxDisplayName = service_text::kMaxDisplayNameLength;
constexpr std::size_t kMaxPhotoUrl = service_text::kMaxPhotoUrlLength;
// The same bound as in service_text::ValidEmail, which spells out 254 itself, so the two must
// change together.
constexpr std::size_t kMaxEmail = 254;
// Kept with each mailed code (up to IdentityService::kMaxOobCodes of them).
constexpr std::size_t kMaxContinueUrl = 2048;

// The request fields the service documents across its endpoints (and the token
// service's own spellings). A field is refused only when the service knows no
// such name; one an endpoint does not use is ignored, as the service does.
constexpr KnownField kFields[] = {
    {"email", Type::kStringOrList, kMaxEmail}, {"password", Type::kString},
    {"displayName", Type::kString, kMaxDisplayName}, {"photoUrl", Type::kString, kMaxPhotoUrl},
    {"returnSecureToken", Type::kBool},   {"identifier", Type::kString},
    {"continueUri", Type::kString},       {"continueUrl", Type::kString, kMaxContinueUrl},
    {"localId", Type::kStringOrList},     {"accessToken", Type::kString},
    {"idToken", Type::kString},           {"requestUri", Type::kString},
    {"postBody", Type::kString},          {"providerId", Type::kString},
    {"oAuthSecret", Type::kString},       {"requestType", Type::kString},
    {"kind", Type::kString},              {"oobCode", Type::kString},
    {"newPassword", Type::kString},       {"appToken", Type::kString},
    {"isSandbox", Type::kBool},           {"token", Type::kString},
    {"grantType", Type::kString},         {"grant_type", Type::kString},
    {"code", Type::kString},              {"refreshToken", Type::kString},
    {"refresh_token", Type::kString},     {"deleteAttribute", Type::kStringList},
    {"deleteProvider", Type::kStringList}, {"nonce", Type::kString},
    {"newEmail", Type::kString, kMaxEmail}, {"tenantId", Type::kString},
    {"tenantProjectNumber", Type::kInt64}, {"delegatedProjectNumber", Type::kInt64},
    {"targetProjectId", Type::kString},   {"instanceId", Type::kString},
    {"clientType", Type::kString},        {"recaptchaVersion", Type::kString},
    {"captchaChallenge", Type::kString},  {"captchaResponse", Type::kString},
    {"captchaResp", Type::kString},       {"challenge", Type::kString},
    {"userIp", Type::kString},            {"returnIdpCredential", Type::kBool},
    {"returnRefreshToken", Type::kBool},  {"autoCreate", Type::kBool},
    {"pendingIdToken", Type::kString},    {"sessionId", Type::kString},
    {"emailVerified", Type::kBool},       {"disabled", Type::kBool},
    {"disableUser", Type::kBool},         {"phoneNumber", Type::kStringOrList},
    {"federatedUserId", Type::kAny},      {"provider", Type::kStringList},
    {"upgradeToFederatedLogin", Type::kBool}, {"validSince", Type::kInt64},
    {"lastLoginAt", Type::kInt64},        {"createdAt", Type::kInt64},
    {"customAttributes", Type::kString},  {"mfaInfo", Type::kAny},
    {"openidRealm", Type::kString},       {"oauthScope", Type::kString},
    {"context", Type::kString},           {"otaApp", Type::kString},
    {"appId", Type::kString},             {"clientId", Type::kString},
    {"authFlowType", Type::kString},      {"hostedDomain", Type::kString},
    {"customParameter", Type::kAny},      {"canHandleCodeInApp", Type::kBool},
    {"iOSBundleId", Type::kString},       {"iOSAppStoreId", Type::kString},
    {"androidPackageName", Type::kString}, {"androidInstallApp", Type::kBool},
    {"androidMinimumVersion", Type::kString}, {"dynamicLinkDomain", Type::kString},
    {"linkDomain", Type::kString},        {"oldPassword", Type::kString},
};

// The match is exact and case-sensitive, so "Email" is unknown. The pointer leads into the
// constant table and stays valid.
const KnownField* FindField(const std::string& name) {
  for (const KnownField& field : kFields) {
    if (name == field.name) return &field;
  }
  return nullptr;
}

// Wording for the error text in Check. The switch has no default, so a compiler can warn when a
// new Type lacks a case.
const char* TypeName(Type type) {
  switch (type) {
    case Type::kString: return "TYPE_STRING";
    case Type::kBool: return "TYPE_BOOL";
    case Type::kStringList: return "TYPE_STRING list";
    case Type::kStringOrList: return "TYPE_STRING";
    case Type::kInt64: return "TYPE_INT64";
    case Type::kAny: return "TYPE_MESSAGE";
  }
  return "";
}

// Sizes are counted in bytes: under a cap of 256, 128 two-byte UTF-8 letters just fit and one more
// is refused.
bool Fits(const json& value, Type type, std::size_t max_bytes) {
  // Null fits each type because Body::Has treats it as absent.
  if (value.is_null()) return true;
  switch (type) {
    case Type::kString:
      return value.is_string() && value.get_ref<const std::string&>().size() <= max_bytes;
    case Type::kBool:
      return value.is_boolean();
    case Type::kStringList:
      // With the cap on each item this bounds the whole list: for "email", 64 items of 254 bytes
      // are at most 16256 bytes of text.
      if (!value.is_array() || value.size() > 64) return false;
      for (const json& item : value) {
        // A null item is refused although a null field is not: Body::List converts the items to
        // std::string, which throws on anything else.
        if (!item.is_string() || item.get_ref<const std::string&>().size() > max_bytes) {
          return false;
        }
      }
      return true;
    case Type::kStringOrList:
      // The shape of the value picks the type for a second call, so a lone string and a list item
      // obey the same cap.
      return Fits(value, value.is_array() ? Type::kStringList : Type::kString, max_bytes);
    case Type::kInt64:
      // 64-bit integers travel as decimal strings; plain numbers are read too.
      if (value.is_number_integer()) return true;
      // Twenty characters hold the longest signed 64-bit value, -9223372036854775808: a sign and
      // 19 digits.
      return value.is_string() && !value.get_ref<const std::string&>().empty() &&
             value.get_ref<const std::string&>().size() <= 20 &&
             value.get_ref<const std::string&>().find_first_not_of("-0123456789") ==
                 std::string::npos;
    // Neither shape nor size is looked at, so code that reads such a field has to test it first.
    case Type::kAny:
      return true;
  }
  return false;
}

// Names from the request are echoed in the error; keep them short and printable.
std::string Printable(const std::string& name) {
  std::string out;
  for (char c : name.substr(0, 64)) out.push_back(c >= 0x20 && c < 0x7F && c != '"' ? c : '?');
  return out;
}

}  // namespace

namespace {

// The -1 lets FormDecode tell a real escape from a stray '%'.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works in one pass, so decoded text is not decoded again: "%2541" gives "%41". A broken or
// cut-off escape is copied as it stands, so "5%" stays "5%".
std::string FormDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 &&
               Hex(text[i + 2]) >= 0) {
      // For "%4A" this is 4 * 16 + 10 = 74, the letter J.
      out.push_back(static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2])));
      // Skips the two digits; the loop's own step passes the '%'.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

// Expects a JSON object, since the keys from items() are taken as field names. The object moves
// into the Body only after the loop has accepted its members.
std::optional<Body> Body::Check(json parsed, std::size_t max_field_bytes, ServiceReply* error) {
  for (const auto& [name, value] : parsed.items()) {
    const KnownField* known = FindField(name);
    if (known == nullptr) {
      *error = ErrorReply(400, "INVALID_PAYLOAD : Invalid JSON payload received. Unknown name \"" +
                                   Printable(name) + "\".");
      return std::nullopt;
    }
    // A field's own limit replaces the caller's even when it is the larger one: "continueUrl" may
    // have 2048 bytes whatever max_field_bytes is.
    const std::size_t cap = known->max_bytes != 0 ? known->max_bytes : max_field_bytes;
    if (!Fits(value, known->type, cap)) {
      *error = ErrorReply(400, std::string("INVALID_PAYLOAD : Invalid value at '") + known->name +
                                   "' (" + TypeName(known->type) + ").");
      return std::nullopt;
    }
  }
  return Body(std::move(parsed));
}

// ParseJson reports failure without throwing, so malformed text, nesting beyond its default depth
// of 32 and a top-level array or string all get the same reply.
std::optional<Body> Body::Parse(std::string_view text, std::size_t max_field_bytes,
                                ServiceReply* error) {
  // Text of whitespace alone counts as empty too; the JSON parser would refuse it.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Body(json::object());
  std::optional<json> parsed = ParseJson(text);
  if (!parsed || !parsed->is_object()) {
    *error = ErrorReply(400, "INVALID_PAYLOAD : Invalid JSON payload received.");
    return std::nullopt;
  }
  return Check(std::move(*parsed), max_field_bytes, error);
}

// Values stay strings, so Fits refuses a form that sets a kBool or kStringList field, while a
// kInt64 field passes as decimal text.
std::optional<Body> Body::ParseForm(std::string_view text, std::size_t max_field_bytes,
                                    ServiceReply* error) {
  json object = json::object();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(start, end - start);
    // After the last pair this is text.size() + 1, which ends the loop.
    start = end + 1;
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // The pair is split before decoding, so an escaped "%3D" or "%26" stays inside its name or
    // value. Without '=' eq is npos, the whole pair is the name and the value is empty.
    const std::string name = FormDecode(pair.substr(0, eq));
    const std::string value = eq == std::string_view::npos ? "" : FormDecode(pair.substr(eq + 1));
    // Repeated names: the first counts.
    if (!object.contains(name)) object[name] = value;
  }
  return Check(std::move(object), max_field_bytes, error);
}

// A list also reads as "", so for a kStringOrList field the caller has to ask List as well.
std::string Body::Text(const char* name) const {
  const auto it = object_.find(name);
  return it != object_.end() && it->is_string() ? it->get<std::string>() : "";
}

bool Body::Has(const char* name) const {
  const auto it = object_.find(name);
  return it != object_.end() && !it->is_null();
}

// False, null and missing all give false; a caller that must tell an explicit false from a missing
// field needs Has too.
bool Body::Flag(const char* name) const {
  const auto it = object_.find(name);
  return it != object_.end() && it->is_boolean() && it->get<bool>();
}

// A lone string in a kStringOrList field gives an empty list, not a list of one. The conversion
// relies on Fits having refused lists with items that are not strings, which it does not check for
// kAny fields.
std::vector<std::string> Body::List(const char* name) const {
  const auto it = object_.find(name);
  if (it == object_.end() || !it->is_array()) return {};
  return it->get<std::vector<std::string>>();
}

std::optional<std::map<std::string, std::string>> Body::TextMembers(const char* name) const {
  std::map<std::string, std::string> out;
  const auto it = object_.find(name);
  if (it == object_.end() || it->is_null()) return out;
  if (!it->is_object()) return std::nullopt;
  for (const auto& [key, value] : it->items()) {
    if (!value.is_string()) return std::nullopt;
    out.emplace(key, value.get<std::string>());
  }
  return out;
}

// The message appears twice, at the top and in the one entry of "errors", so a client can read
// either place.
ServiceReply ErrorReply(int status, const std::string& message, const std::string& reason) {
  const json body = {
      {"error",
       {{"code", status},
        {"message", message},
        {"errors", json::array({{{"message", message}, {"domain", "global"}, {"reason", reason}}})}}}};
  ServiceReply reply;
  reply.status = status;
  // By default dump throws on invalid UTF-8; the replace handler writes U+FFFD instead, so
  // building an error reply does not fail on its own text.
  reply.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return reply;
}

// Leaves the status at the default of ServiceReply. Invalid UTF-8 can get here, for example when
// VerifyAssertion cuts a name in the middle of a letter, and is replaced for the same reason as in
// ErrorReply.
ServiceReply JsonReply(const json& body) {
  ServiceReply reply;
  reply.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return reply;
}

}  // namespace velmora::emulator
