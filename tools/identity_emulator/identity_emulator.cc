// The emulator's HTTP layer over cpp-httplib: routing, faults that touch the
// connection, the Date header and the request log.
#include "tools/identity_emulator/identity_emulator.h"

#include <httplib.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

#include "nimbus/auth/service_hosts.h"
#include "tools/identity_emulator/identity_service.h"
#include "tools/identity_emulator/request_body.h"

namespace velmora::emulator {
namespace {

constexpr std::size_t kWorkerThreads = 32;

// RFC 7231 date, independent of the process locale.
std::string HttpDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

bool IsLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

// The path as a log line may show it: short and printable.
std::string LoggablePath(const std::string& path) {
  std::string out;
  for (char c : path.substr(0, 120)) out.push_back(c > 0x20 && c < 0x7F ? c : '?');
  return out;
}

// A JSON document of exactly `size` bytes: {"padding":"xxx...x"} padded with spaces
// when too small to hold the member.
char OversizedByte(std::size_t offset, std::size_t size) {
  static constexpr char kHead[] = "{\"padding\":\"";
  constexpr std::size_t head = sizeof(kHead) - 1;
  if (size < head + 3) return offset + 2 < size ? ' ' : (offset + 2 == size ? '{' : '}');
  if (offset < head) return kHead[offset];
  if (offset == size - 2) return '"';
  if (offset == size - 1) return '}';
  return 'x';
}

}  // namespace

IdentityEmulator::IdentityEmulator(EmulatorOptions options)
    : options_(std::move(options)), service_(std::make_unique<IdentityService>(options_)) {}

IdentityEmulator::~IdentityEmulator() { Stop(); }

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
  const bool v6 = options_.host.find(':') != std::string::npos;
  return (v6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(port_);
}

std::string IdentityEmulator::Url(const std::string& path) const {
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

  if (options_.tls_cert_file.empty() != options_.tls_key_file.empty()) {
    error_ = "HTTPS needs both a certificate and a key file";
    return false;
  }
  if (options_.tls_cert_file.empty()) {
    server_ = std::make_unique<httplib::Server>();
  } else {
    server_ = std::make_unique<httplib::SSLServer>(options_.tls_cert_file.c_str(),
                                                   options_.tls_key_file.c_str());
  }
  if (!server_->is_valid()) {
    error_ = "cannot load the certificate or key";
    server_.reset();
    return false;
  }
  server_->set_payload_max_length(options_.max_body_bytes);
  server_->set_tcp_nodelay(true);
  // The library's default also sets SO_REUSEPORT, which lets a second emulator
  // bind a port that is in use and silently share it.
  server_->set_socket_options([](int socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // A worker stays with its connection while the client keeps it alive, so the
  // pool must exceed the clients a test or a developer session runs at once.
  server_->new_task_queue = [] {
    // The server takes ownership of the queue it is handed.
    return std::make_unique<httplib::ThreadPool>(kWorkerThreads).release();
  };
  server_->set_keep_alive_max_count(100);
  server_->set_keep_alive_timeout(2);
  const auto serve = [this](const httplib::Request& request, httplib::Response& response) {
    Serve(&request, &response);
  };
  server_->Get(".*", serve);
  server_->Post(".*", serve);
  server_->Put(".*", serve);
  server_->Patch(".*", serve);
  server_->Delete(".*", serve);
  server_->Options(".*", serve);
  // Errors the server library answers on its own (413 above the body cap, 400 for a
  // request it cannot parse) get a body in the service's error shape.
  const httplib::Server::HandlerWithResponse on_error = [](const httplib::Request&,
                                                          httplib::Response& response) {
    // Replies of our own carry a Date header and stay as they are (an injected
    // fault may want an empty body).
    if (response.has_header("Date")) return httplib::Server::HandlerResponse::Unhandled;
    const char* message = response.status == 413 ? "PAYLOAD_TOO_LARGE : request body over the cap"
                                                 : "INVALID_REQUEST";
    const ServiceReply reply = ErrorReply(response.status, message);
    response.set_header("Date", HttpDate());
    response.set_content(reply.body, "application/json");
    return httplib::Server::HandlerResponse::Handled;
  };
  server_->set_error_handler(on_error);

  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.host);
  } else if (server_->bind_to_port(options_.host, options_.port)) {
    port_ = options_.port;
  } else {
    port_ = -1;
  }
  if (port_ <= 0) {
    port_ = 0;
    error_ = "cannot bind " + options_.host + ":" + std::to_string(options_.port);
    server_.reset();
    return false;
  }
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listen_returned_ = true;
  });
  // The library's stop() does nothing until its loop runs; a Stop right after
  // Start would then leave the loop blocked in accept for good.
  while (!server_->is_running() && !listen_returned_) std::this_thread::yield();
  return true;
}

void IdentityEmulator::Stop() {
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_changed_.notify_all();
  if (server_ != nullptr) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

void IdentityEmulator::Pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(stop_mutex_);
  stop_changed_.wait_for(lock, delay, [this] { return stopping_; });
}

void IdentityEmulator::Serve(const void* request_ptr, void* response_ptr) {
  const auto& request = *static_cast<const httplib::Request*>(request_ptr);
  auto& response = *static_cast<httplib::Response*>(response_ptr);

  ServiceRequest in;
  in.method = request.method;
  in.path = request.path;
  in.host = request.get_header_value("Host");
  if (const std::size_t colon = in.host.rfind(':');
      colon != std::string::npos && in.host.find(']') == std::string::npos) {
    in.host.resize(colon);
  }
  if (request.has_param("key")) in.api_key = request.get_param_value("key");
  in.body = request.body;
  in.locale = request.get_header_value("X-Nimbus-Locale");
  in.from_loopback = IsLoopback(request.remote_addr);
  ServiceReply reply = service_->Handle(in);
  if (reply.delay.count() > 0) Pause(reply.delay);

  if (options_.log_requests) {
    // Never the query (API key), the body (passwords, tokens) or headers.
    std::fprintf(stderr, "identity-emulator: %s %s -> %d%s\n", request.method.c_str(),
                 reply.endpoint.empty() ? LoggablePath(request.path).c_str() : reply.endpoint.c_str(),
                 reply.status, reply.drop_connection ? " (dropped)" : "");
  }

  response.status = reply.status;
  response.set_header("Date", HttpDate());
  if (reply.drop_connection) {
    // The headers promise a body that never comes: the client sees the connection
    // close mid-reply.
    response.set_content_provider(
        1, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  } else if (reply.oversized_bytes > 0) {
    const std::size_t size = reply.oversized_bytes;
    response.set_content_provider(
        size, "application/json",
        [size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::string chunk(std::min<std::size_t>(length, 64 * 1024), '\0');
          for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = OversizedByte(offset + i, size);
          return sink.write(chunk.data(), chunk.size());
        });
  } else {
    response.set_content(reply.body, reply.content_type.c_str());
  }
}

std::vector<AccountInfo> IdentityEmulator::ListAccounts() const { return service_->ListAccounts(); }
void IdentityEmulator::ClearAccounts() { service_->ClearAccounts(); }
bool IdentityEmulator::DisableAccount(const std::string& uid, bool disabled) {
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
