// Provider sign-in on the desktop: the provider's page in the system browser, and
// the browser's return to a loopback address only this flow knows.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nimbus/auth/auth_result.h"
#include "nimbus/auth/jobs/auth_job.h"
#include "nimbus/net/loopback_redirect_listener.h"
#include "nimbus/sched/plain_mutex.h"
#include "nimbus/sched/thread_annotations.h"

namespace nimbus::auth {

struct AuthData;

class FederatedAuthProvider;

// What a provider flow is for: the same browser steps end in a new current user, a
// provider linked to the current one, or the current one proving themselves again.
enum class ProviderFlowKind { kSignIn, kLink, kReauthenticate };

struct ProviderFlowRequest {
  ProviderFlowKind kind = ProviderFlowKind::kSignIn;
  std::string provider_id;
  std::vector<std::string> scopes;
  std::map<std::string, std::string> custom_parameters;
  std::string uid;  // the user a link or reauthentication was called for
};

// Opens `url` in a browser; false when it could not. Called on the scheduler thread.
using BrowserOpener = std::function<bool(const std::string& url)>;

// Messages of the flow's endings (with kAuthErrorCancelled unless noted).
inline constexpr char kProviderFlowCancelledMessage[] = "The provider sign-in was cancelled.";
inline constexpr char kProviderFlowRefusedMessage[] =
    "The provider sign-in was refused at the provider.";
inline constexpr char kProviderFlowTimedOutMessage[] =
    "The provider sign-in did not come back from the browser in time.";
// kAuthErrorOperationNotAllowed: one flow per Auth at a time.
inline constexpr char kProviderFlowBusyMessage[] =
    "Another provider sign-in is waiting for the browser.";
// kAuthErrorApiNotAvailable: the service has no browser flow.
inline constexpr char kProviderFlowNotOfferedMessage[] =
    "The identity service does not offer provider sign-in through a browser.";
// The page the browser shows on its return (no token, code or address in it).
inline constexpr char kProviderFlowSignedInText[] =
    "Signed in. You can close this window and return to Velmora.";
inline constexpr char kProviderFlowRefusedText[] =
    "Sign-in cancelled. You can close this window and return to Velmora.";

// True when `url`, a sign-in page address from a network reply, may go to the system
// browser: https with a host, or http on exactly `emulator_address` ("host:port", ASCII
// case ignored; empty: production, so never). No user part, no blank, quote or
// non-ASCII character. Pure; any thread.
bool IsOpenableSignInPage(const std::string& url, const std::string& emulator_address);

// The provider flows of one Auth: at most one pending at a time. Steps: listen on
// 127.0.0.1 (a job), createAuthUri and open its page (same job), wait for the browser
// on a thread of the flow's own (so the Auth's other jobs go on meanwhile), then
// verifyAssertion with the address the browser came back to and the account lookup (a
// job), and the result as the flow's kind wants it. Futures complete on the scheduler
// thread, except that CancelPending completes one on its caller's. Thread-safe.
class ProviderFlows {
 public:
  ProviderFlows();
  ~ProviderFlows();  // Shutdown()
  ProviderFlows(const ProviderFlows&) = delete;
  ProviderFlows& operator=(const ProviderFlows&) = delete;

  // How long later flows wait for the browser (default 5 minutes). Any thread.
  void set_timeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds timeout() const;
  // Replaces the system browser for later flows; null restores it. Any thread.
  void set_opener(BrowserOpener opener);

  // Starts a flow for `provider` (copied; not kept) that completes `promise` (once); `uid`
  // is the user a link or reauthentication was called for. A provider that is not a
  // FederatedOAuthProvider or has no id fails the promise at once with
  // kAuthErrorInvalidProviderId; so does a pending flow, or Shutdown, with
  // kAuthErrorOperationNotAllowed. Any thread; does not block.
  void Start(AuthData* data, const Promise<AuthResult>& promise, ProviderFlowKind kind,
             const FederatedAuthProvider& provider, std::string uid);

  // Ends the pending flow, if any, before its result applies: its future fails with
  // kAuthErrorCancelled, its listener closes. Any thread (listener callbacks included);
  // does not block.
  void CancelPending();

  // CancelPending, refuses later flows, and waits for the flow's waiting thread to end
  // (within a connection's wake-up; no request is waited for). Teardown only.
  void Shutdown();

 private:
  struct Flow;

  void RunBrowserStep(AuthData* data, const std::shared_ptr<Flow>& flow);
  void Wait(AuthData* data, std::shared_ptr<Flow> flow,
            std::chrono::steady_clock::time_point deadline,
            std::unique_ptr<net::LoopbackRedirectListener> listener);
  // Joins the flow's waiting thread `waiter` once it has handed over (scheduler thread).
  void JoinWaiter(std::thread::id waiter);
  void AfterWait(AuthData* data, const std::shared_ptr<Flow>& flow,
                 net::LoopbackRedirectListener::Outcome outcome, const std::string& target);
  void RunVerifyStep(AuthData* data, const std::shared_ptr<Flow>& flow, const std::string& uri);
  // Takes the flow's promise (once): empty when the flow already ended.
  std::shared_ptr<Promise<AuthResult>> Claim(Flow& flow);
  void End(Flow& flow, int error, const char* message);

  mutable PlainMutex mutex_;
  std::chrono::milliseconds timeout_ NIMBUS_GUARDED_BY(mutex_);
  BrowserOpener opener_ NIMBUS_GUARDED_BY(mutex_);
  std::shared_ptr<Flow> pending_ NIMBUS_GUARDED_BY(mutex_);
  std::thread waiter_ NIMBUS_GUARDED_BY(mutex_);
  bool shut_down_ NIMBUS_GUARDED_BY(mutex_) = false;
};

}  // namespace nimbus::auth
