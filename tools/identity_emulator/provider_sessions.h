// Sessions of the provider sign-in: begun by createAuthUri, answered once at the
// provider page, redeemed once by verifyAssertion.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace velmora::emulator {

// What the provider tells about the account the user chose at its page.
struct ProviderIdentity {
  std::string federated_id;
  std::string email;
  std::string display_name;
  std::string photo_url;
};

struct ProviderSession {
  std::string id;
  std::string provider_id;
  std::string continue_uri;
  std::string scopes;  // space-separated, as asked for
  std::map<std::string, std::string> custom_parameters;
  std::string state;
  std::int64_t created_at_ms = 0;
  // The page was submitted (an account or Cancel): it takes no second answer.
  bool answered = false;
  // Issued when an account was chosen; empty after Cancel.
  std::string code;
  ProviderIdentity identity;
  bool redeemed = false;
};

// The scheme, host and port (lower case, default port filled in) and path of an
// absolute http(s) URL without user info; nullopt for anything else.
std::optional<std::string> HttpAddress(const std::string& url);

// Not thread-safe: the service calls it under its lock. Times are the service's clock.
class ProviderSessions {
 public:
  // A hostile local client may begin sessions without end: beyond this the oldest goes.
  static constexpr std::size_t kMaxSessions = 1000;
  static constexpr std::chrono::minutes kLifetime{10};

  // Begins a session with a fresh random id and state; returns the kept copy.
  const ProviderSession& Begin(ProviderSession session, std::int64_t now_ms);
  // The session while it lives (not past kLifetime), whatever was answered; else null.
  ProviderSession* Live(const std::string& id, std::int64_t now_ms);
  // True when a session of that id is kept, alive or not.
  bool Known(const std::string& id) const;
  // Records the page's answer: an account (issues the code) or Cancel (`identity` null).
  // The session must be Live and not yet answered.
  void Answer(ProviderSession& session, const ProviderIdentity* identity);
  // Checks a redirect back (`request_uri`) against session `id` and uses its code
  // up. On success the session; else null with the reason for INVALID_IDP_RESPONSE.
  const ProviderSession* Redeem(const std::string& id, const std::string& request_uri,
                                std::int64_t now_ms, std::string* reason);
  std::size_t size() const { return sessions_.size(); }

 private:
  // Drops expired sessions from the front (oldest first).
  void Prune(std::int64_t now_ms);

  std::deque<ProviderSession> sessions_;  // oldest first
};

}  // namespace velmora::emulator
