// Request body checks: known field names, their types and sizes.
#include "tools/identity_emulator/request_body.h"

#include <string>
#include <utility>

#include "tools/identity_emulator/identity_service.h"
#include "tools/identity_emulator/token_codec.h"

namespace velmora::emulator {
namespace {

using nlohmann::json;

enum class Type { kString, kBool, kStringList };

struct KnownField {
  const char* name;
  Type type;
};

// Every field the auth client's request table can carry, plus the token
// service's own spellings.
constexpr KnownField kFields[] = {
    {"email", Type::kString},         {"password", Type::kString},
    {"displayName", Type::kString},   {"returnSecureToken", Type::kBool},
    {"identifier", Type::kString},    {"continueUri", Type::kString},
    {"localId", Type::kString},       {"accessToken", Type::kString},
    {"idToken", Type::kString},       {"requestUri", Type::kString},
    {"postBody", Type::kString},      {"providerId", Type::kString},
    {"oAuthSecret", Type::kString},   {"requestType", Type::kString},
    {"oobCode", Type::kString},       {"newPassword", Type::kString},
    {"appToken", Type::kString},      {"isSandbox", Type::kBool},
    {"token", Type::kString},         {"grantType", Type::kString},
    {"code", Type::kString},          {"refreshToken", Type::kString},
    {"photoUrl", Type::kString},      {"deleteAttribute", Type::kStringList},
    {"deleteProvider", Type::kStringList}, {"nonce", Type::kString},
    {"newEmail", Type::kString},      {"grant_type", Type::kString},
    {"refresh_token", Type::kString},
};

const KnownField* FindField(const std::string& name) {
  for (const KnownField& field : kFields) {
    if (name == field.name) return &field;
  }
  return nullptr;
}

const char* TypeName(Type type) {
  switch (type) {
    case Type::kString: return "TYPE_STRING";
    case Type::kBool: return "TYPE_BOOL";
    case Type::kStringList: return "TYPE_STRING list";
  }
  return "";
}

bool Fits(const json& value, Type type, std::size_t max_bytes) {
  if (value.is_null()) return true;
  switch (type) {
    case Type::kString:
      return value.is_string() && value.get_ref<const std::string&>().size() <= max_bytes;
    case Type::kBool:
      return value.is_boolean();
    case Type::kStringList:
      if (!value.is_array() || value.size() > 64) return false;
      for (const json& item : value) {
        if (!item.is_string() || item.get_ref<const std::string&>().size() > max_bytes) {
          return false;
        }
      }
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

std::optional<Body> Body::Parse(std::string_view text, std::size_t max_field_bytes,
                                ServiceReply* error) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Body(json::object());
  std::optional<json> parsed = ParseJson(text);
  if (!parsed || !parsed->is_object()) {
    *error = ErrorReply(400, "INVALID_PAYLOAD : Invalid JSON payload received.");
    return std::nullopt;
  }
  for (const auto& [name, value] : parsed->items()) {
    const KnownField* known = FindField(name);
    if (known == nullptr) {
      *error = ErrorReply(400, "INVALID_PAYLOAD : Invalid JSON payload received. Unknown name \"" +
                                   Printable(name) + "\".");
      return std::nullopt;
    }
    if (!Fits(value, known->type, max_field_bytes)) {
      *error = ErrorReply(400, std::string("INVALID_PAYLOAD : Invalid value at '") + known->name +
                                   "' (" + TypeName(known->type) + ").");
      return std::nullopt;
    }
  }
  return Body(std::move(*parsed));
}

std::string Body::Text(const char* name) const {
  const auto it = object_.find(name);
  return it != object_.end() && it->is_string() ? it->get<std::string>() : "";
}

bool Body::Flag(const char* name) const {
  const auto it = object_.find(name);
  return it != object_.end() && it->is_boolean() && it->get<bool>();
}

std::vector<std::string> Body::List(const char* name) const {
  const auto it = object_.find(name);
  if (it == object_.end() || !it->is_array()) return {};
  return it->get<std::vector<std::string>>();
}

ServiceReply ErrorReply(int status, const std::string& message, const std::string& reason) {
  const json body = {
      {"error",
       {{"code", status},
        {"message", message},
        {"errors", json::array({{{"message", message}, {"domain", "global"}, {"reason", reason}}})}}}};
  ServiceReply reply;
  reply.status = status;
  reply.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return reply;
}

ServiceReply JsonReply(const json& body) {
  ServiceReply reply;
  reply.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return reply;
}

}  // namespace velmora::emulator
