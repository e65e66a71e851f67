// The provider sign-in's sessions, their one code each and the redirect check.
#include "tools/identity_emulator/provider_sessions.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "nimbus/net/http_request_reader.h"
#include "tools/identity_emulator/random_digest.h"
#include "tools/identity_emulator/service_text.h"

namespace velmora::emulator {

using nimbus::net::QueryParam;
namespace {

constexpr std::int64_t kLifetimeMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(ProviderSessions::kLifetime).count();

bool Expired(const ProviderSession& session, std::int64_t now_ms) {
  return now_ms - session.created_at_ms >= kLifetimeMs;
}

}  // namespace

std::optional<std::string> HttpAddress(const std::string& url) {
  if (!service_text::ValidAbsoluteUrl(url)) return std::nullopt;
  const std::size_t colon = url.find("://");
  const std::string scheme = service_text::Lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::string rest = url.substr(colon + 3, url.find('#', colon + 3) - colon - 3);
  const std::size_t authority_end = std::min(rest.find('/'), rest.find('?'));
  const std::string authority = service_text::Lower(rest.substr(0, authority_end));
  if (authority.find('@') != std::string::npos) return std::nullopt;
  std::string host = authority;
  std::string port;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t port_colon = authority.rfind(':');
  if (port_colon != std::string::npos && (bracket == std::string::npos || port_colon > bracket)) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return std::nullopt;
    }
    port = std::to_string(std::stoi(port));
  }
  if (host.empty()) return std::nullopt;
  if (port.empty()) port = scheme == "http" ? "80" : "443";
  std::string path =
      authority_end == std::string::npos ? "" : rest.substr(authority_end, rest.find('?') - authority_end);
  if (path.empty()) path.push_back('/');  // not = "/": g++ 12 at -O3 misreads it (-Wrestrict)
  return scheme + "://" + host + ":" + port + path;
}

void ProviderSessions::Prune(std::int64_t now_ms) {
  while (!sessions_.empty() && Expired(sessions_.front(), now_ms)) sessions_.pop_front();
}

const ProviderSession& ProviderSessions::Begin(ProviderSession session, std::int64_t now_ms) {
  Prune(now_ms);
  if (sessions_.size() >= kMaxSessions) sessions_.pop_front();
  session.id = RandomId(32);
  session.state = RandomId(32);
  session.created_at_ms = now_ms;
  session.answered = false;
  session.code.clear();
  session.redeemed = false;
  sessions_.push_back(std::move(session));
  return sessions_.back();
}

ProviderSession* ProviderSessions::Live(const std::string& id, std::int64_t now_ms) {
  for (ProviderSession& session : sessions_) {
    if (session.id == id) return Expired(session, now_ms) ? nullptr : &session;
  }
  return nullptr;
}

bool ProviderSessions::Known(const std::string& id) const {
  return std::any_of(sessions_.begin(), sessions_.end(),
                     [&](const ProviderSession& session) { return session.id == id; });
}

void ProviderSessions::Answer(ProviderSession& session, const ProviderIdentity* identity) {
  session.answered = true;
  if (identity == nullptr) return;
  session.identity = *identity;
  session.code = RandomId(40);
}

const ProviderSession* ProviderSessions::Redeem(const std::string& id,
                                                const std::string& request_uri,
                                                std::int64_t now_ms, std::string* reason) {
  ProviderSession* session = id.empty() ? nullptr : Live(id, now_ms);
  if (session == nullptr) {
    *reason = "unknown or expired session";
    return nullptr;
  }
  const std::optional<std::string> address = HttpAddress(request_uri);
  if (!address || *address != HttpAddress(session->continue_uri)) {
    *reason = "the request URI is not the session's continue URI";
    return nullptr;
  }
  const std::size_t mark = request_uri.find('?');
  const std::string query =
      mark == std::string::npos ? "" : request_uri.substr(mark + 1, request_uri.find('#') - mark - 1);
  if (QueryParam(query, "error")) {
    *reason = "access was denied at the provider";
    return nullptr;
  }
  if (QueryParam(query, "state").value_or("") != session->state) {
    *reason = "state mismatch";
    return nullptr;
  }
  const std::string code = QueryParam(query, "code").value_or("");
  if (code.empty()) {
    *reason = "no code in the request URI";
    return nullptr;
  }
  if (session->code != code) {
    const bool foreign = std::any_of(sessions_.begin(), sessions_.end(),
                                     [&](const ProviderSession& other) { return other.code == code; });
    *reason = foreign ? "the code was issued for another session" : "unknown code";
    return nullptr;
  }
  if (session->redeemed) {
    *reason = "the code was already used";
    return nullptr;
  }
  session->redeemed = true;
  return session;
}

}  // namespace velmora::emulator
