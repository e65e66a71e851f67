// Plain values shared by the identity emulator's service, server and admin calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::emulator {

// How the emulator is set up. Every field has a working default.
struct EmulatorOptions {
  // Address to bind; loopback unless told otherwise.
  std::string host = "127.0.0.1";
  // 0 lets the system pick a free port (read it back with IdentityEmulator::port).
  int port = 0;
  // Audience of the tokens it issues.
  std::string project_id = "velmora-local";
  // Lifetime of the ID tokens it issues.
  std::chrono::seconds token_lifetime{3600};
  // Accounts are kept in this JSON file across restarts; empty keeps them in memory.
  std::string data_file;
  // Accepted API keys; empty accepts any non-empty key.
  std::vector<std::string> api_keys;
  // Request bodies above this many bytes (as sent, and once inflated) are answered 413.
  std::size_t max_body_bytes = 1024 * 1024;
  // A request must arrive whole within this time from its first byte (else 408).
  std::chrono::milliseconds request_timeout{10000};
  // A kept-alive connection idle this long is closed.
  std::chrono::milliseconds idle_timeout{2000};
  // A TLS handshake must finish within this (and within request_timeout).
  std::chrono::milliseconds handshake_timeout{3000};
  // Connections served at once; more are answered 503 at once.
  std::size_t max_connections = 256;
  // Consecutive wrong passwords for one e-mail before it is locked out.
  int max_wrong_passwords = 5;
  // One line per request on standard error (never tokens, passwords or the query).
  bool log_requests = false;
  // PEM certificate chain and key: serve HTTPS instead of HTTP when both are set.
  std::string tls_cert_file;
  std::string tls_key_file;
};

// One provider entry of an account.
struct ProviderInfo {
  std::string provider_id;   // "password" or a federated provider id
  std::string federated_id;  // the e-mail for "password", the IdP's subject otherwise
  std::string email;
  std::string display_name;
  std::string photo_url;
};

// An account as the admin calls show it (never the password hash).
struct AccountInfo {
  std::string uid;
  std::string email;
  std::string display_name;
  std::string photo_url;
  bool email_verified = false;
  bool disabled = false;
  bool anonymous = false;
  bool has_password = false;
  std::int64_t created_at_ms = 0;
  std::int64_t last_login_at_ms = 0;
  std::vector<ProviderInfo> providers;
};

// An out-of-band code that would have been mailed.
struct OobCode {
  std::string code;
  // PASSWORD_RESET, VERIFY_EMAIL, VERIFY_AND_CHANGE_EMAIL, EMAIL_SIGNIN or RECOVER_EMAIL
  std::string request_type;
  std::string email;         // where the mail would go
  std::string new_email;     // VERIFY_AND_CHANGE_EMAIL; RECOVER_EMAIL: the address left for it
  std::string uid;           // empty for a sign-in link to an address without an account
  std::string locale;        // the X-Nimbus-Locale header, if any
  std::string continue_url;  // the request's continueUrl, if any
  std::string link;          // the action link the mail would carry
  std::int64_t issued_at_ms = 0;
  bool used = false;     // applied once; answers INVALID_OOB_CODE since
  bool expired = false;  // past its lifetime or expired by the admin call
};

// Sign-in methods that can be switched off. A federated provider id (e.g. the
// value of ProviderInfo::provider_id) can also be switched off on its own.
inline constexpr char kMethodPassword[] = "password";
inline constexpr char kMethodAnonymous[] = "anonymous";
inline constexpr char kMethodCustomToken[] = "customToken";
inline constexpr char kMethodFederated[] = "federated";
// Sign-in with an e-mailed link (emailLinkSignin and EMAIL_SIGNIN codes).
inline constexpr char kMethodEmailLink[] = "emailLink";

// What the next requests to one endpoint get instead of (or before) the real answer.
struct Fault {
  enum class Kind {
    kStatus,          // answer `status` with `body` (JSON content type); nothing changes
    kDelay,           // wait `delay`, then answer normally
    kDropConnection,  // close the connection before the reply is complete
    kMalformedJson,   // status 200 with a truncated JSON body; nothing changes
    kOversizedBody,   // status 200 with a JSON body of `body_bytes` bytes; nothing changes
  };
  Kind kind = Kind::kStatus;
  int status = 503;
  std::string body;
  std::chrono::milliseconds delay{0};
  // Default: one byte over the auth client's 16 MiB reply cap.
  std::size_t body_bytes = 16 * 1024 * 1024 + 1;
};

// Endpoint names for fault injection: the last path segment of the request, e.g.
// "verifyPassword", "signupNewUser", "accounts:signUp", "token"; "*" matches all.
inline constexpr char kAnyEndpoint[] = "*";

}  // namespace velmora::emulator
