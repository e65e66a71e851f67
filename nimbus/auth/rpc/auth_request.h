// AuthRequest: the base of every identity-service request (URL, headers, JSON body).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "nimbus/auth/rpc/request_generated.h"
#include "nimbus/rest/request_json.h"

namespace nimbus {
class App;
}  // namespace nimbus

namespace nimbus::auth {

// A POST with a JSON body made from the request table. Subclasses set the URL and
// fields in their constructor and end it with UpdatePostFields(). Built, performed
// and destroyed on one thread. The app must outlive the request.
class AuthRequest : public rest::RequestJson<fbs::Request> {
 public:
  // Makes a JSON POST over the process-wide request parser, reads the emulator
  // address from the environment ("USE_AUTH_EMULATOR", "AUTH_EMULATOR_PORT") and,
  // when `deliver_heartbeat` is set and the app has a heartbeat payload due, adds
  // the heartbeat headers. May block briefly on the heartbeat controller.
  AuthRequest(App& app, bool deliver_heartbeat);

  App& app() const { return *app_; }
  // "host:port" from the environment at construction, or "".
  const std::string& env_emulator() const { return env_emulator_; }

  // The token step: sets idToken and regenerates the body.
  void SetIdToken(const char* id_token);

  // Renders the table as the body. Text that is not valid UTF-8 cannot be written
  // as JSON: that is logged (without the values), the body is left empty and
  // body_valid() turns false, so the call fails rather than the process ending on
  // a rendering assertion.
  void UpdatePostFields() override;
  // False after a rendering that found text that is not valid UTF-8; callers then
  // fail the operation without sending.
  bool body_valid() const { return body_valid_; }

  // The request table; call UpdatePostFields() after changing it.
  fbs::RequestT& table() { return *application_data(); }

  // The emulator address ("host:port") the request goes to: the app's Auth's, else the
  // environment's, else "" (production).
  std::string EmulatorAddress() const;

 protected:
  // Leaves the request without a body, so that it fails unsent (see body_valid()).
  void MarkBodyInvalid();
  // Sets the URL to the service `host` + `path` (production over https, or the
  // emulator over http with the host as first path segment), then the encoded key.
  // A null key is reported as misuse and leaves the URL empty; false then.
  bool SetServiceUrl(std::string_view host, std::string_view path, const char* api_key);
  // The relying-party endpoint (e.g. "verifyPassword?key=") of the identity service.
  bool SetEndpoint(std::string_view endpoint, const char* api_key);
  // Adds "X-Nimbus-Locale" unless `language` is null or empty.
  void AddLocaleHeader(const char* language);

 private:
  App* app_;
  std::string env_emulator_;
  bool body_valid_ = true;
};

// True when `text` is UTF-8 the JSON writer accepts. Pure; any thread.
bool IsValidUtf8(const std::string& text);

// `text` with every byte but unreserved ones (A-Z a-z 0-9 - . _ ~) written as %XX,
// so that it cannot add or change query or form parameters. Pure; any thread.
std::string PercentEncode(std::string_view text);

// The shared request parser, built from the request schema on first use. Any thread.
std::shared_ptr<const flatbuffers::Parser> RequestParser();

}  // namespace nimbus::auth
