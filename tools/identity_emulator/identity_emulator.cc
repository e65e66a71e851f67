// The emulator's HTTP side: requests to the service, faults that touch the
// connection, the Date header and the request log.
#include "tools/identity_emulator/identity_emulator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "nimbus/auth/service_hosts.h"
#include "tools/identity_emulator/http_server.h"
#include "tools/identity_emulator/identity_service.h"
#include "tools/identity_emulator/request_body.h"
#include "tools/identity_emulator/service_text.h"

namespace velmora::emulator {

using nimbus::net::HttpRequest;

namespace {

// RFC 7231 date, independent of the process locale.
std::string HttpDate() {
  // The tables are indexed by tm_wday and tm_mon, which count from 0 for Sunday and January, so
  // their order must not change.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // The reentrant form is needed because connection threads build dates concurrently, and gmtime
  // shares one static result.
  gmtime_r(&now, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

bool IsLoopback(const std::string& address) {
  // Prefix tests are enough because the peer address is numeric text, never a host name. The last
  // form is an IPv4 client seen through an IPv6 socket. An empty address, from a failed
  // conversion, does not count as loopback.
  return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

// The path as a log line may show it: short and printable.
std::string LoggablePath(const std::string& path) {
  std::string out;
  // Only the first 120 bytes are kept. Spaces, line breaks and every byte of a multi-byte
  // character turn into '?', so a request cannot add lines to the log.
  for (char c : path.substr(0, 120)) out.push_back(c > 0x20 && c < 0x7F ? c : '?');
  return out;
}

// A JSON document of exactly `size` bytes: {"padding":"xxx...x"} padded with spaces
// when too small to hold the member.
char OversizedByte(std::size_t offset, std::size_t size) {
  // Each byte is computed from its offset alone, so any slice can be produced without holding the
  // document in memory.
  static constexpr char kHead[] = "{\"padding\":\"";
  constexpr std::size_t head = sizeof(kHead) - 1;
  // The opening part is 12 bytes, so 15 is the smallest size with the member: one 'x', then the
  // quote and the brace. A size of 5 gives three spaces followed by "{}".
  if (size < head + 3) return offset + 2 < size ? ' ' : (offset + 2 == size ? '{' : '}');
  if (offset < head) return kHead[offset];
  if (offset == size - 2) return '"';
  if (offset == size - 1) return '}';
  return 'x';
}

const char* HttpErrorMessage(int status) {
  // The cases match the statuses the HTTP server produces by itself: those for failed reads and
  // the 503 for a full server. A malformed request, 400, takes the default.
  switch (status) {
    case 408: return "REQUEST_TIMEOUT : the request did not arrive in time";
    case 413: return "PAYLOAD_TOO_LARGE : request body over the cap";
    case 415: return "UNSUPPORTED_MEDIA_TYPE : content encoding not accepted";
    case 431: return "REQUEST_HEADERS_TOO_LARGE : too many or too long header fields";
    case 503: return "UNAVAILABLE : too many connections";
    default: return "INVALID_REQUEST";
  }
}

}  // namespace

IdentityEmulator::IdentityEmulator(EmulatorOptions options)
    : options_(std::move(options)), service_(std::make_unique<IdentityService>(options_)) {}

IdentityEmulator::~IdentityEmulator() { Stop(); }

// The service's host name becomes the first path segment, so one emulator can stand for several
// hosts. The token endpoint, for example, is "/", the token host, then "/v1/token". Names other
// than the two tested here are appended as given, without a check that they exist.
std::string IdentityEmulator::EndpointPath(const std::string& endpoint) {
  if (endpoint == "accounts:signUp") {
    return std::string("/") + nimbus::auth::kIdentityServiceHost + "/v1/accounts:signUp";
  }
  if (endpoint == "token") {
    return std::string("/") + nimbus::auth::kSecureTokenServiceHost + "/v1/token";
  }
  return std::string("/") + nimbus::auth::kIdentityServiceHost + "/identity/v3/relyingparty/" +
         endpoint;
}

std::string IdentityEmulator::address() const {
  // A colon in the host means an IPv6 literal, which needs brackets to keep it apart from the
  // port: "::1" with port 8080 gives "[::1]:8080".
  const bool v6 = options_.host.find(':') != std::string::npos;
  return (v6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(port_);
}

std::string IdentityEmulator::Url(const std::string& path) const {
  // Testing the certificate is enough, because Listen refuses a certificate without a key.
  return (options_.tls_cert_file.empty() ? "http://" : "https://") + address() + path;
}

bool IdentityEmulator::Start() {
  if (started_) {
    error_ = "already started";
    return false;
  }
  started_ = true;
  error_ = service_->Load();
  if (!error_.empty()) return false;

  HttpServerSettings settings;
  settings.limits.max_body_bytes = options_.max_body_bytes;
  settings.request_timeout = options_.request_timeout;
  settings.idle_timeout = options_.idle_timeout;
  settings.handshake_timeout = options_.handshake_timeout;
  settings.max_connections = options_.max_connections;
  settings.tls_cert_file = options_.tls_cert_file;
  settings.tls_key_file = options_.tls_key_file;
  auto server = std::make_unique<HttpServer>(
      settings,
      [this](const HttpRequest& request, const std::string& peer, HttpResponse* response) {
        Serve(request, peer, response);
      },
      // Errors met before a request is whole, in the service's error shape.
      [](int status) { return ErrorReply(status, HttpErrorMessage(status)).body; });
  int bound = 0;
  error_ = server->Listen(options_.host, options_.port, &bound);
  if (!error_.empty()) return false;
  port_ = bound;
  service_->SetBaseUrl(Url());
  server_ = std::move(server);
  server_->Start();
  return true;
}

void IdentityEmulator::Stop() {
  {
    // The flag is set and announced before the server is stopped. Its Stop joins the connection
    // threads, and one in Pause would otherwise hold it up for the rest of its delay. Changing the
    // flag under the mutex keeps a thread that is about to wait from missing the notification.
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_changed_.notify_all();
  if (server_ != nullptr) server_->Stop();
  server_.reset();
}

void IdentityEmulator::Pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(stop_mutex_);
  // Waiting releases the mutex, so several connections can pause at the same time. The predicate
  // ignores spurious wakeups and returns at once if Stop has already begun.
  stop_changed_.wait_for(lock, delay, [this] { return stopping_; });
}

bool IdentityEmulator::OwnHost(const std::string& host_header, bool service_hosts) const {
  const std::string host = service_text::Lower(host_header);
  if (service_hosts) {
    for (const char* name : {nimbus::auth::kIdentityServiceHost, nimbus::auth::kSecureTokenServiceHost}) {
      const std::string service = name;
      // The production form, which only a test that resolves these names to us sends.
      if (host == service || host.rfind(service + ":", 0) == 0) return true;
    }
  }
  std::string port(1, ':');  // appended: g++ 12 at -O3 misreads ":" + a temporary (-Wrestrict)
  port += std::to_string(port_);
  const bool v6 = options_.host.find(':') != std::string::npos;
  const std::string bound = service_text::Lower(v6 ? "[" + options_.host + "]" : options_.host);
  for (const std::string& name : {std::string("127.0.0.1"), std::string("localhost"),
                                  std::string("[::1]"), bound}) {
    if (host == name + port) return true;
  }
  return false;
}

bool IdentityEmulator::OwnOrigin(const std::string& origin) const {
  const std::string lower = service_text::Lower(origin);
  for (const char* scheme : {"http://", "https://"}) {
    if (lower.rfind(scheme, 0) == 0) return OwnHost(lower.substr(std::strlen(scheme)), false);
  }
  return false;  // "null" and the like
}

void IdentityEmulator::Serve(const HttpRequest& request, const std::string& peer,
                             HttpResponse* response) {
  ServiceRequest in;
  in.method = request.method;
  in.path = request.path;
  in.host = request.Header("host");
  in.authority = in.host;
  if (const std::size_t colon = in.host.rfind(':');
      colon != std::string::npos && in.host.find(']') == std::string::npos) {
    in.host.resize(colon);
  }
  in.api_key = request.Param("key");
  in.body = request.body;
  in.content_type = request.Header("content-type");
  in.locale = request.Header("x-nimbus-locale");
  in.from_loopback = IsLoopback(peer);
  in.query = request.query;
  // A page in a local browser may post here, or reach us under its own name by
  // DNS rebinding: only our own names are served, and the admin calls and the
  // provider page's form only to pages of our own origin.
  const std::string origin = request.Header("origin");
  ServiceReply reply;
  if (!OwnHost(request.Header("host"), /*service_hosts=*/true)) {
    reply = ErrorReply(403, "PERMISSION_DENIED : the Host header does not name this emulator",
                       "forbidden");
  } else if (in.path.rfind("/emulator/", 0) == 0 && !origin.empty() && !OwnOrigin(origin)) {
    reply = ErrorReply(403, "PERMISSION_DENIED : admin calls from another origin", "forbidden");
  } else {
    reply = service_->Handle(in);
  }
  if (reply.delay.count() > 0) Pause(reply.delay);

  if (options_.log_requests) {
    // Never the query (API key), the body (passwords, tokens) or headers.
    std::fprintf(stderr, "identity-emulator: %s %s -> %d%s\n", LoggablePath(request.method).c_str(),
                 reply.endpoint.empty() ? LoggablePath(request.path).c_str() : reply.endpoint.c_str(),
                 reply.status, reply.drop_connection ? " (dropped)" : "");
  }

  response->status = reply.status;
  response->headers.emplace_back("Date", HttpDate());
  for (auto& header : reply.headers) response->headers.push_back(std::move(header));
  response->content_type = reply.content_type;
  if (reply.drop_connection) {
    // The headers promise a body that never comes: the client sees the connection
    // close mid-reply.
    response->streamed_bytes = 1;
    response->stream = [](std::size_t, std::size_t) { return std::string(); };
  } else if (reply.oversized_bytes > 0) {
    const std::size_t size = reply.oversized_bytes;
    response->streamed_bytes = size;
    response->stream = [size](std::size_t offset, std::size_t wanted) {
      std::string chunk(wanted, '\0');
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = OversizedByte(offset + i, size);
      return chunk;
    };
  } else {
    response->body = std::move(reply.body);
  }
}

// This and the calls below go straight to service_, which exists from construction on. Stop
// discards only the server, so accounts and counts can still be inspected afterwards.
std::vector<AccountInfo> IdentityEmulator::ListAccounts() const { return service_->ListAccounts(); }
void IdentityEmulator::ClearAccounts() { service_->ClearAccounts(); }
bool IdentityEmulator::DisableAccount(const std::string& uid, bool disabled) {
  // Works both ways: passing false for disabled enables the account again.
  return service_->SetAccountDisabled(uid, disabled);
}
void IdentityEmulator::SetTokenLifetime(std::chrono::seconds lifetime) {
  service_->SetTokenLifetime(lifetime);
}
bool IdentityEmulator::ExpireIdTokens(const std::string& uid) { return service_->ExpireIdTokens(uid); }
bool IdentityEmulator::RevokeRefreshTokens(const std::string& uid) {
  return service_->RevokeRefreshTokens(uid);
}
std::vector<OobCode> IdentityEmulator::OobCodes() const { return service_->OobCodes(); }
void IdentityEmulator::ClearOobCodes() { service_->ClearOobCodes(); }
bool IdentityEmulator::ExpireOobCode(const std::string& code) { return service_->ExpireOobCode(code); }
void IdentityEmulator::SetSignInMethodEnabled(const std::string& method, bool enabled) {
  service_->SetSignInMethodEnabled(method, enabled);
}
bool IdentityEmulator::InjectFault(const std::string& endpoint, const Fault& fault, int count) {
  return service_->InjectFault(endpoint, fault, count);
}
void IdentityEmulator::ClearFaults() { service_->ClearFaults(); }
std::size_t IdentityEmulator::RequestCount(const std::string& endpoint) const {
  return service_->RequestCount(endpoint);
}

}  // namespace velmora::emulator
