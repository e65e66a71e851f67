// The local identity service emulator as an in-process HTTP server: start it on
// port 0, read the port back, drive it over HTTP and through the admin calls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/identity_emulator/emulator_types.h"

namespace nimbus::net {
struct HttpRequest;
}  // namespace nimbus::net

namespace velmora::emulator {

class HttpServer;
struct HttpResponse;
class IdentityService;

// Serves the identity and secure-token endpoints at
//   "/" + kIdentityServiceHost + "/identity/v3/relyingparty/<endpoint>?key=<api key>"
//   "/" + kIdentityServiceHost + "/v1/accounts:signUp?key=<api key>"
//   "/" + kSecureTokenServiceHost + "/v1/token?key=<api key>"
// and the admin interface under "/emulator/v1/" (see README.md). With a
// certificate it serves HTTPS, and the production URLs' paths ("/v1/token" with
// Host "securetoken...") reach the same endpoints.
//
// Start, Stop and the destructor belong to the owning thread; every other
// method may be called from any thread at any time, before or after Start.
class IdentityEmulator {
 public:
  explicit IdentityEmulator(EmulatorOptions options = {});
  // Stops the server if it runs.
  ~IdentityEmulator();
  IdentityEmulator(const IdentityEmulator&) = delete;
  IdentityEmulator& operator=(const IdentityEmulator&) = delete;

  // Loads the data file (if any), binds and starts serving on threads of its own.
  // Once only. Returns false, with error() saying why, when the data file cannot be
  // read or the address cannot be bound; nothing then runs.
  [[nodiscard]] bool Start();
  // Stops accepting, cuts injected delays short, waits for requests in progress and
  // joins the server's threads. Idempotent.
  void Stop();

  // The bound port (the chosen one when started on port 0); 0 before Start.
  int port() const { return port_; }
  const std::string& host() const { return options_.host; }
  // "host:port": the value for the auth client's emulator address or AUTH_EMULATOR_PORT's host.
  std::string address() const;
  // "http://host:port" + path ("https://" when serving HTTPS).
  std::string Url(const std::string& path = "") const;
  // Why Start failed.
  const std::string& error() const { return error_; }

  // Path of a relying-party endpoint ("verifyPassword", ...), of "accounts:signUp"
  // or of "token", without the query.
  static std::string EndpointPath(const std::string& endpoint);

  // Admin calls; see IdentityService for each contract.
  std::vector<AccountInfo> ListAccounts() const;
  void ClearAccounts();
  // False when no account has this uid.
  [[nodiscard]] bool DisableAccount(const std::string& uid, bool disabled = true);
  void SetTokenLifetime(std::chrono::seconds lifetime);
  // The account's ID tokens issued so far answer TOKEN_EXPIRED. False: no such uid.
  [[nodiscard]] bool ExpireIdTokens(const std::string& uid);
  // The account's refresh tokens issued so far answer TOKEN_EXPIRED. False: no such uid.
  [[nodiscard]] bool RevokeRefreshTokens(const std::string& uid);
  std::vector<OobCode> OobCodes() const;
  void ClearOobCodes();
  // The code answers EXPIRED_OOB_CODE from now on. False: no such code is kept.
  [[nodiscard]] bool ExpireOobCode(const std::string& code);
  // `method`: kMethodPassword, kMethodAnonymous, kMethodCustomToken, kMethodFederated
  // or one federated provider id.
  void SetSignInMethodEnabled(const std::string& method, bool enabled);
  // The next `count` requests to `endpoint` (or kAnyEndpoint) get `fault`.
  [[nodiscard]] bool InjectFault(const std::string& endpoint, const Fault& fault, int count = 1);
  void ClearFaults();
  // Requests received so far for one endpoint name.
  std::size_t RequestCount(const std::string& endpoint) const;

  // The request handler behind the server (for tests that bypass sockets).
  IdentityService& service() { return *service_; }

 private:
  void Serve(const nimbus::net::HttpRequest& request, const std::string& peer, HttpResponse* response);
  // A Host value naming the listening address with its port (127.0.0.1, localhost,
  // [::1] or the bound host), or with `service_hosts` a service host name.
  bool OwnHost(const std::string& host_header, bool service_hosts) const;
  // "http(s)://" + OwnHost without the service hosts.
  bool OwnOrigin(const std::string& origin) const;
  // Waits up to `delay`; returns early once Stop has begun.
  void Pause(std::chrono::milliseconds delay);

  EmulatorOptions options_;
  std::unique_ptr<IdentityService> service_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  bool started_ = false;
  std::string error_;

  std::mutex stop_mutex_;
  std::condition_variable stop_changed_;
  bool stopping_ = false;
};

}  // namespace velmora::emulator
