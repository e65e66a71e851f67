// The identity emulator's request handler: endpoints, tokens, admin calls and faults,
// independent of sockets so tests and the fuzzer can drive it directly.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/identity_emulator/account_store.h"
#include "tools/identity_emulator/emulator_types.h"
#include "tools/identity_emulator/provider_sessions.h"

namespace velmora::emulator {

class Body;
struct ProviderPageView;

// One request as the HTTP layer hands it over.
struct ServiceRequest {
  std::string method = "POST";
  std::string path;                    // without the query
  std::string host;                    // the Host header without the port
  std::string authority;               // the Host header as sent (with the port)
  std::optional<std::string> api_key;  // the decoded "key" query value, if present
  std::string query;                   // raw, without '?'
  std::string body;
  // The Content-Type header: service endpoints read JSON only (the token endpoint
  // also a form), so a web page's plain or form post reaches nothing.
  std::string content_type = "application/json";
  std::string locale;          // the X-Nimbus-Locale header
  bool from_loopback = true;   // admin calls are answered only for loopback peers
};

// What the HTTP layer sends back.
struct ServiceReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Sent as they stand (the provider page's Location and security headers).
  std::vector<std::pair<std::string, std::string>> headers;
  // Faults the HTTP layer carries out.
  std::chrono::milliseconds delay{0};
  bool drop_connection = false;
  std::size_t oversized_bytes = 0;  // non-zero: send a JSON body of this size instead
  // Non-zero: the reply may go only once the data file holds this change.
  std::uint64_t commit_ticket = 0;
  // For the request log: the endpoint name (never tokens or passwords).
  std::string endpoint;
};

// Thread-safe: every public call may come from any thread at any time; one lock
// serialises the state. Handle never throws and never blocks on the network.
class IdentityService {
 public:
  // With a data file, starts the one thread that writes it.
  explicit IdentityService(EmulatorOptions options);
  // Finishes the writes asked for and joins the writer.
  ~IdentityService();
  IdentityService(const IdentityService&) = delete;
  IdentityService& operator=(const IdentityService&) = delete;

  // Reads the data file, if any. Error text, empty on success; call once before Handle.
  [[nodiscard]] std::string Load();

  // Answers one request (service endpoints, the provider page and the admin
  // interface under "/emulator/v1/"). Faults queued for its endpoint are applied first. Endpoints
  // are found by the emulator path ("/" + service host + service path) or, when
  // `host` names a service, by the service path alone (as production URLs give it).
  ServiceReply Handle(const ServiceRequest& request);

  // Admin calls (also reachable over HTTP).
  std::vector<AccountInfo> ListAccounts() const;
  // At most `page_size` accounts with uids after `after` (all when empty), in uid
  // order; *next is the last uid listed when more follow, else "".
  std::vector<AccountInfo> ListAccountsPage(const std::string& after, std::size_t page_size,
                                            std::string* next) const;
  void ClearAccounts();
  // False when no account has this uid.
  bool SetAccountDisabled(const std::string& uid, bool disabled);
  void SetTokenLifetime(std::chrono::seconds lifetime);
  std::chrono::seconds token_lifetime() const;
  // Every ID token issued so far for `uid` answers TOKEN_EXPIRED. False: no such uid.
  bool ExpireIdTokens(const std::string& uid);
  // Every refresh token issued so far for `uid` answers TOKEN_EXPIRED. False: no such uid.
  bool RevokeRefreshTokens(const std::string& uid);
  // Every code issued and still kept, oldest first, `expired` as of now.
  std::vector<OobCode> OobCodes() const;
  void ClearOobCodes();
  // The code answers EXPIRED_OOB_CODE from now on. False: no such code is kept.
  bool ExpireOobCode(const std::string& code);
  // Where clients reach the emulator ("http://host:port"), for the links of mailed codes.
  // Until set, the links name the configured host and port.
  void SetBaseUrl(const std::string& url);
  // `method`: one of the kMethod... names or a federated provider id.
  void SetSignInMethodEnabled(const std::string& method, bool enabled);
  // The next `count` requests to `endpoint` (or kAnyEndpoint) get `fault`.
  // Faults for one endpoint apply in the order they were injected. False (nothing
  // queued) when count < 1, a status fault's status is outside 200-599, or
  // kMaxQueuedFaults are already queued.
  [[nodiscard]] bool InjectFault(const std::string& endpoint, const Fault& fault, int count = 1);
  void ClearFaults();
  // Requests answered so far per endpoint name (admin calls excluded).
  std::size_t RequestCount(const std::string& endpoint) const;
  // Moves the service's clock (token times, code and session lifetimes, lockouts)
  // forward by `by`; negative values count as zero.
  void AdvanceClock(std::chrono::milliseconds by);

  // Caps on what callers can make the service hold.
  static constexpr std::size_t kMaxOobCodes = 1000;
  static constexpr std::chrono::hours kOobCodeLifetime{1};
  static constexpr std::size_t kMaxQueuedFaults = 1000;
  static constexpr std::size_t kMaxOversizedBytes = 256 * 1024 * 1024;
  static constexpr std::size_t kMaxFieldBytes = 64 * 1024;
  // The account listing over HTTP comes in pages: at 12 KiB an account, a page
  // stays below a few MiB however many accounts there are.
  static constexpr std::size_t kDefaultAccountPageSize = 100;
  static constexpr std::size_t kMaxAccountPageSize = 200;
  // The provider page lists at most this many of the provider's accounts.
  static constexpr std::size_t kMaxProviderPageAccounts = 50;
  // A provider page answer (form fields are small) beyond this is refused.
  static constexpr std::size_t kMaxProviderFormBytes = 16 * 1024;

 private:
  struct QueuedFault {
    Fault fault;
    int remaining;
  };
  struct Tokens {
    std::string id_token;
    std::string refresh_token;
  };
  struct Attempts {
    int failures = 0;
    std::int64_t locked_until_ms = 0;
  };
  // A provider account as an assertion names it, and how to answer it.
  struct FederatedSignIn {
    ProviderInfo entry;  // provider id, federated id and the provider's profile
    bool email_verified = false;
    std::string raw_user_info;  // JSON object text
    // An unlinked account with the same, verified address is linked and signed
    // in when the provider verified the address too (else needConfirmation).
    bool link_verified_email = false;
    // Added to the sign-in and needConfirmation replies.
    std::vector<std::pair<std::string, std::string>> extra_fields;
  };

  ServiceReply HandleEndpoint(const std::string& endpoint, const ServiceRequest& request);
  ServiceReply HandleAdmin(const ServiceRequest& request);
  std::optional<ServiceReply> TakeFault(const std::string& endpoint);

  // Endpoint bodies; called with mutex_ held and a validated JSON object.
  ServiceReply SignupNewUser(const Body& body, const std::string& new_hash, bool link);
  // `checked_hash` was compared with the password outside the lock (`matches`).
  ServiceReply VerifyPassword(const Body& body, const std::string& checked_hash, bool matches);
  ServiceReply GetAccountInfo(const Body& body);
  ServiceReply SetAccountInfo(const Body& body, const std::string& new_hash,
                              const std::string& api_key);
  ServiceReply DeleteAccount(const Body& body);
  ServiceReply CreateAuthUri(const Body& body, const ServiceRequest& request);
  ServiceReply CreateProviderAuthUri(const Body& body, const ServiceRequest& request);
  ServiceReply GetOobConfirmationCode(const Body& body, const ServiceRequest& request);
  ServiceReply ResetPassword(const Body& body, const std::string& new_hash);
  ServiceReply EmailLinkSignin(const Body& body);
  ServiceReply VerifyCustomToken(const Body& body);
  ServiceReply VerifyAssertion(const Body& body);
  // verifyAssertion with the redirect of the provider page (requestUri + sessionId).
  ServiceReply VerifyProviderAssertion(const Body& body);
  // Signs in, links (`id_token` non-empty) or creates the account of `in`.
  ServiceReply FinishFederatedSignIn(const FederatedSignIn& in, const std::string& id_token);
  // GET and POST of the provider page; takes mutex_ itself.
  ServiceReply ProviderPage(const ServiceRequest& request);
  // The page's answer for a live, unanswered session (mutex_ held).
  ServiceReply AnswerProviderPage(ProviderSession& session, const ServiceRequest& request);
  // The page for `session`, with what `form` holds (a refusal and the values sent).
  ServiceReply ShowProviderPage(const ProviderSession& session, int status, ProviderPageView form);
  ServiceReply SecureToken(const Body& body);

  // The kept code that may still be applied, or the error reply to send.
  OobCode* LiveOobCode(const std::string& code, ServiceReply* error);
  // setAccountInfo with an oobCode: verifies or changes the e-mail of the code's account,
  // and uses the code up. The changed account, or null with the error reply to send.
  Account* ApplyEmailCode(const std::string& code, const std::string& api_key, ServiceReply* error);
  // Keeps a RECOVER_EMAIL code for `old_email` once `account` has left it.
  void IssueRecoverEmailCode(const Account& account, const std::string& old_email,
                             const std::string& api_key);
  std::string OobLink(const OobCode& code, const std::string& api_key) const;
  // "http(s)://host:port" where clients reach the emulator (mutex_ held).
  std::string BaseUrl() const;
  // The account of a valid ID token, or the error reply to send.
  Account* AccountForIdToken(const std::string& id_token, ServiceReply* error);
  Tokens IssueTokens(Account& account, const std::string& sign_in_provider,
                     bool new_refresh_token = true);
  bool MethodEnabled(const std::string& method) const;
  // Marks a change to save; the reply waits for it (HandleEndpoint, unlocked).
  ServiceReply Persist(ServiceReply reply);
  // Blocks until the data file holds change `ticket` (true) or its write failed
  // (false; the change is then undone). Changes made meanwhile share one write.
  // Call without mutex_.
  [[nodiscard]] bool WaitDurable(std::uint64_t ticket);
  // The writer thread: writes a copy of the accounts taken under mutex_, so
  // serialising holds up no request; on a failed write the store goes back to
  // the file's state and every change since fails.
  void WriteLoop();
  // An account over the per-account cap, as a 400; nullopt when it fits.
  static std::optional<ServiceReply> TooLarge(const Account& candidate);
  // QUOTA_EXCEEDED when no further account may be created.
  std::optional<ServiceReply> NoRoom() const;
  // The service's clock (mutex_ held).
  std::int64_t NowMs() const;

  EmulatorOptions options_;
  mutable std::mutex mutex_;
  AccountStore store_;
  std::chrono::seconds token_lifetime_;
  std::set<std::string> disabled_methods_;
  std::map<std::string, Attempts> attempts_;  // by e-mail; capped with the accounts
  std::deque<OobCode> oob_codes_;  // `expired` set only by ExpireOobCode
  ProviderSessions provider_sessions_;
  std::int64_t clock_offset_ms_ = 0;
  std::string base_url_;
  std::map<std::string, std::deque<QueuedFault>> faults_;
  std::size_t queued_faults_ = 0;
  std::map<std::string, std::size_t> request_counts_;
  std::uint64_t changes_ = 0;  // under mutex_
  // The accounts as the data file holds them (under mutex_): a failed write goes back to them.
  std::map<std::string, Account> last_written_;

  std::mutex commit_mutex_;  // never held while taking mutex_
  std::condition_variable commit_changed_;
  std::uint64_t requested_ = 0;  // the newest change a waiter needs written
  std::uint64_t durable_ = 0;
  std::uint64_t failed_through_ = 0;
  bool stop_writer_ = false;
  std::thread writer_;  // last: starts once the rest is set up
};

}  // namespace velmora::emulator
