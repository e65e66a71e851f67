// AuthRequest: URL rules (production or emulator), heartbeat headers, shared parser.
#include "nimbus/auth/rpc/auth_request.h"

#include <cstdlib>
#include <memory>

#include "flatbuffers/util.h"
#include "nimbus/app/app.h"
#include "nimbus/auth/rpc/emulator_lookup.h"
#include "nimbus/auth/rpc/schemas.h"
#include "nimbus/auth/service_hosts.h"
#include "nimbus/heartbeat/heartbeat_controller.h"
#include "nimbus/log/log.h"

namespace nimbus::auth {
namespace {

// Builds the URL, headers and JSON body that the request types share. Construction reads the
// emulator address from the environment and may add heartbeat headers; a subclass then sets its
// endpoint, fills the table and calls UpdatePostFields, which checks the text before it renders.
// SetIdToken can add a token later and renders again, since the body is a snapshot of the table.
// All requests share one parser, which is only read once built.
constexpr char kRelyingPartyPath[] = "/identity/v3/relyingparty/";
constexpr char kDefaultEmulatorPort[] = "9099";

// Only the presence of USE_AUTH_EMULATOR counts, so a value of "0" also selects the emulator; the
// port falls back to 9099 when its variable is unset.
std::string EmulatorFromEnvironment() {
  if (std::getenv("USE_AUTH_EMULATOR") == nullptr) {
    LogInfo("USE_AUTH_EMULATOR not set.");
    return std::string();
  }
  const char* port = std::getenv("AUTH_EMULATOR_PORT");
  return std::string(kLoopbackHost) + ":" + (port != nullptr ? port : kDefaultEmulatorPort);
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

// Every text field of the request table (keep in step with request.fbs).
bool TableIsValidUtf8(const fbs::RequestT& t) {
  for (const std::string* text :
       {&t.email, &t.password, &t.displayName, &t.identifier, &t.continueUri, &t.localId,
        &t.accessToken, &t.idToken, &t.requestUri, &t.postBody, &t.providerId, &t.oAuthSecret,
        &t.requestType, &t.oobCode, &t.newPassword, &t.appToken, &t.token, &t.grantType, &t.code,
        &t.refreshToken, &t.photoUrl, &t.nonce, &t.newEmail, &t.continueUrl, &t.oauthScope, &t.sessionId}) {
    if (!IsValidUtf8(*text)) return false;
  }
  for (const auto* list : {&t.deleteAttribute, &t.deleteProvider}) {
    for (const std::string& text : *list) {
      if (!IsValidUtf8(text)) return false;
    }
  }
  return true;
}

}  // namespace

// The same test the JSON writer applies to each character.
bool IsValidUtf8(const std::string& text) {
  const char* cursor = text.c_str();
  // The end comes from size(), so an embedded NUL does not cut the check short.
  const char* end = cursor + text.size();
  while (cursor < end) {
    if (flatbuffers::FromUTF8(&cursor) < 0) return false;
  }
  return true;
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // A plain char may be negative; the cast keeps both kHex indexes within 0 to 15. For example,
    // '+' is 0x2B and becomes %2B.
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::shared_ptr<const flatbuffers::Parser> RequestParser() {
  // Only read after this (body rendering takes the parser as const), so one
  // parser serves every request on every thread.
  static const std::shared_ptr<const flatbuffers::Parser> parser =
      rest::RequestJson<fbs::Request>::ParseSchema(kRequestSchema);
  return parser;
}

AuthRequest::AuthRequest(App& app, bool deliver_heartbeat)
    : RequestJson(RequestParser()), app_(&app), env_emulator_(EmulatorFromEnvironment()) {
  if (!deliver_heartbeat) return;
  std::shared_ptr<heartbeat::HeartbeatController> controller = app.GetHeartbeatController();
  if (controller == nullptr) return;
  const std::string payload = controller->GetAndResetStoredHeartbeats();
  // The app id header goes out only together with a payload.
  if (payload.empty()) return;
  add_header("x-nimbus-client", payload.c_str());
  add_header("X-Nimbus-AppId", app.options().app_id().c_str());
}

void AuthRequest::UpdatePostFields() {
  body_valid_ = TableIsValidUtf8(*application_data());
  if (!body_valid_) {
    LogError("Request text is not valid UTF-8; the request has no body.");
    // Drops a body left by an earlier rendering, so that stale fields cannot stay in place of the
    // rejected ones.
    set_post_fields("");
    return;
  }
  RequestJson::UpdatePostFields();
}

void AuthRequest::MarkBodyInvalid() {
  body_valid_ = false;
  set_post_fields("");
}

void AuthRequest::SetIdToken(const char* id_token) {
  // Null clears a token set earlier.
  application_data()->idToken = id_token != nullptr ? id_token : "";
  UpdatePostFields();
}

std::string AuthRequest::EmulatorAddress() const {
  // Looked up on each call, so an address set on the app's Auth wins over the one read at
  // construction.
  std::string address = LookUpEmulatorAddress(app_);
  return address.empty() ? env_emulator_ : address;
}

bool AuthRequest::SetServiceUrl(std::string_view host, std::string_view path,
                                const char* api_key) {
  if (api_key == nullptr) {
    LogMisuse("api_key");
    return false;
  }
  const std::string emulator = EmulatorAddress();
  std::string url;
  if (emulator.empty()) {
    url.append("https://").append(host);
  } else {
    // The production host becomes the first path segment on the emulator.
    url.append("http://").append(emulator).append("/").append(host);
  }
  url.append(path).append(PercentEncode(api_key));
  set_url(url.c_str());
  return true;
}

bool AuthRequest::SetEndpoint(std::string_view endpoint, const char* api_key) {
  std::string path(kRelyingPartyPath);
  path.append(endpoint);
  return SetServiceUrl(kIdentityServiceHost, path, api_key);
}

void AuthRequest::AddLocaleHeader(const char* language) {
  if (language != nullptr && language[0] != '\0') add_header("X-Nimbus-Locale", language);
}

}  // namespace nimbus::auth
