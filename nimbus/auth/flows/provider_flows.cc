// Provider flows: loopback listener, createAuthUri, the browser, verifyAssertion.
#include "nimbus/auth/flows/provider_flows.h"

#include <cctype>
#include <string_view>
#include <system_error>
#include <utility>

#include "nimbus/app/app.h"
#include "nimbus/auth/auth_error.h"
#include "nimbus/auth/federated_oauth_provider.h"
#include "nimbus/auth/flows/sign_in_steps.h"
#include "nimbus/auth/jobs/id_token.h"
#include "nimbus/auth/rpc/create_auth_uri.h"
#include "nimbus/auth/rpc/verify_assertion.h"
#include "nimbus/auth/state/auth_data.h"
#include "nimbus/auth/state/auth_platform_state.h"
#include "nimbus/auth/state/current_user.h"
#include "nimbus/log/log.h"
#include "nimbus/net/http_request_reader.h"
#include "nimbus/net/loopback_redirect_listener.h"
#include "nimbus/net/system_browser.h"

namespace nimbus::auth {
namespace {

constexpr std::chrono::minutes kDefaultTimeout{5};
constexpr char kListenFailedMessage[] =
    "The provider sign-in could not listen for the browser on the loopback address.";
constexpr char kBrowserFailedMessage[] = "The system browser could not be opened.";
constexpr char kWaitFailedMessage[] = "The provider sign-in stopped waiting for the browser.";

std::string Page(const char* text) {
  return std::string(
             "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             "<title>Velmora</title></head>\n<body><p>") +
         text + "</p></body></html>\n";
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool SameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A service or emulator without the flow answers 501 or says so in its message.
bool FlowNotOffered(const CreateAuthUriResponse& response) {
  if (response.status() == 501) return true;
  const fbs::ResponseT& table = response.table();
  if (table.error == nullptr) return false;
  std::string message = table.error->message;
  for (char& c : message) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return message.find("not yet supported") != std::string::npos;
}

// The query of a request target ("/path?query#fragment"), or "".
std::string QueryOf(const std::string& target) {
  const std::size_t question = target.find('?');
  if (question == std::string::npos) return "";
  const std::size_t hash = target.find('#', question);
  return target.substr(question + 1, hash == std::string::npos ? std::string::npos
                                                                : hash - question - 1);
}

}  // namespace

bool IsOpenableSignInPage(const std::string& url, const std::string& emulator_address) {
  // The address goes to the shell: nothing that could end it, quote it or make it a path.
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F) return false;
    if (std::string_view("\"<>\\^`{|}").find(ch) != std::string_view::npos) return false;
  }
  std::string_view rest;
  bool https = false;
  if (StartsWith(url, "https://")) {
    rest = std::string_view(url).substr(8);
    https = true;
  } else if (StartsWith(url, "http://")) {
    rest = std::string_view(url).substr(7);
  } else {
    return false;
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  if (https) return true;
  return !emulator_address.empty() && SameAsciiText(authority, emulator_address);
}

struct ProviderFlows::Flow {
  ProviderFlowRequest request;
  std::chrono::milliseconds timeout{0};
  // Guarded by ProviderFlows::mutex_: present until the flow ends (once).
  std::shared_ptr<Promise<AuthResult>> promise;
  // Guarded by ProviderFlows::mutex_: set while the browser is awaited.
  net::LoopbackRedirectListener* listener = nullptr;
  // Written by the browser step before the wait, read after it.
  std::string session_id;
  std::string origin;  // "http://127.0.0.1:<port>"
};

ProviderFlows::ProviderFlows() : timeout_(kDefaultTimeout) {}

ProviderFlows::~ProviderFlows() { Shutdown(); }

void ProviderFlows::set_timeout(std::chrono::milliseconds timeout) {
  PlainLock lock(mutex_);
  timeout_ = timeout;
}

std::chrono::milliseconds ProviderFlows::timeout() const {
  PlainLock lock(mutex_);
  return timeout_;
}

void ProviderFlows::set_opener(BrowserOpener opener) {
  PlainLock lock(mutex_);
  opener_ = std::move(opener);
}

void ProviderFlows::Start(AuthData* data, const Promise<AuthResult>& promise,
                          ProviderFlowKind kind, const FederatedAuthProvider& provider,
                          std::string uid) {
  const auto* oauth = dynamic_cast<const FederatedOAuthProvider*>(&provider);
  if (oauth == nullptr || oauth->provider_id().empty()) {
    promise.Fail(kAuthErrorInvalidProviderId);
    return;
  }
  auto flow = std::make_shared<Flow>();
  flow->request = {kind, oauth->provider_id(), oauth->scopes(), oauth->custom_parameters(),
                   std::move(uid)};
  flow->promise = std::make_shared<Promise<AuthResult>>(promise);
  bool busy = false;
  {
    PlainLock lock(mutex_);
    busy = shut_down_ || (pending_ != nullptr && pending_->promise != nullptr);
    if (!busy) {
      flow->timeout = timeout_;
      pending_ = flow;
    }
  }
  if (busy) {
    promise.Fail(kAuthErrorOperationNotAllowed, kProviderFlowBusyMessage);
    return;
  }
  ScheduleJob(data, [this, data, flow] { RunBrowserStep(data, flow); });
}

void ProviderFlows::CancelPending() {
  std::shared_ptr<Flow> flow;
  {
    PlainLock lock(mutex_);
    flow = pending_;
  }
  if (flow != nullptr) End(*flow, kAuthErrorCancelled, kProviderFlowCancelledMessage);
}

void ProviderFlows::Shutdown() {
  std::shared_ptr<Flow> flow;
  {
    PlainLock lock(mutex_);
    shut_down_ = true;
    flow = pending_;
  }
  if (flow != nullptr) End(*flow, kAuthErrorCancelled, kProviderFlowCancelledMessage);
  std::thread waiter;
  {
    PlainLock lock(mutex_);
    waiter = std::move(waiter_);
  }
  if (waiter.joinable()) waiter.join();
}

std::shared_ptr<Promise<AuthResult>> ProviderFlows::Claim(Flow& flow) {
  PlainLock lock(mutex_);
  if (flow.listener != nullptr) flow.listener->Cancel();
  return std::move(flow.promise);
}

void ProviderFlows::End(Flow& flow, int error, const char* message) {
  // Completed outside the lock: its callbacks may start or cancel flows.
  if (std::shared_ptr<Promise<AuthResult>> promise = Claim(flow)) promise->Fail(error, message);
}

void ProviderFlows::RunBrowserStep(AuthData* data, const std::shared_ptr<Flow>& flow) {
  {
    PlainLock lock(mutex_);
    if (flow->promise == nullptr) return;
  }
  std::unique_ptr<net::LoopbackRedirectListener> listener = net::LoopbackRedirectListener::Start(
      {Page(kProviderFlowSignedInText), Page(kProviderFlowRefusedText)});
  if (listener == nullptr) {
    End(*flow, kAuthErrorFailure, kListenFailedMessage);
    return;
  }
  const ProviderFlowRequest& request = flow->request;
  const std::string& continue_uri = listener->redirect_uri();
  std::unique_ptr<CreateAuthUriRequest> create = CreateAuthUriRequest::ForProvider(
      *data->app, data->platform->api_key().c_str(), request.provider_id, continue_uri,
      request.scopes, request.custom_parameters);
  CreateAuthUriResponse response;
  PerformRequest(data, *create, response);
  if (!response.IsSuccessful()) {
    if (FlowNotOffered(response)) {
      End(*flow, kAuthErrorApiNotAvailable, kProviderFlowNotOfferedMessage);
    } else {
      End(*flow, response.error_code(), nullptr);
    }
    return;
  }
  if (response.auth_uri().empty() || response.session_id().empty()) {
    LogError("Auth: the server's answer has no sign-in page or no session.");
    End(*flow, kAuthErrorFailure, nullptr);
    return;
  }
  if (!IsOpenableSignInPage(response.auth_uri(), create->EmulatorAddress())) {
    LogError("Auth: the server's sign-in page is neither https nor on the emulator; not opened.");
    End(*flow, kAuthErrorFailure, nullptr);
    return;
  }
  flow->session_id = response.session_id();
  flow->origin = continue_uri.substr(0, continue_uri.find('/', sizeof("http://") - 1));

  BrowserOpener opener;
  {
    PlainLock lock(mutex_);
    if (flow->promise == nullptr) return;
    opener = opener_;
  }
  const bool opened =
      opener ? opener(response.auth_uri()) : net::OpenInSystemBrowser(response.auth_uri());
  if (!opened) {
    End(*flow, kAuthErrorFailure, kBrowserFailedMessage);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + flow->timeout;

  // The previous flow's thread has ended or is about to: its flow is over.
  std::thread previous;
  {
    PlainLock lock(mutex_);
    previous = std::move(waiter_);
  }
  if (previous.joinable()) previous.join();
  bool started = false;
  {
    PlainLock lock(mutex_);
    if (flow->promise == nullptr || shut_down_) return;
    flow->listener = listener.get();
    try {
      waiter_ = std::thread([this, data, flow, deadline, owned = std::move(listener)]() mutable {
        Wait(data, flow, deadline, std::move(owned));
      });
      started = true;
    } catch (const std::system_error&) {
      flow->listener = nullptr;
    }
  }
  if (!started) End(*flow, kAuthErrorFailure, kWaitFailedMessage);
}

void ProviderFlows::Wait(AuthData* data, std::shared_ptr<Flow> flow,
                         std::chrono::steady_clock::time_point deadline,
                         std::unique_ptr<net::LoopbackRedirectListener> listener) {
  std::string target;
  const net::LoopbackRedirectListener::Outcome outcome = listener->Wait(deadline, &target);
  {
    PlainLock lock(mutex_);
    flow->listener = nullptr;
  }
  listener.reset();  // the loopback address closes before anything else happens
  // The rest runs as a job, so futures complete on the scheduler thread as every other
  // operation's do, and this thread ends at once (the job joins it).
  ScheduleJob(data, [this, data, flow, outcome, target, waiter = std::this_thread::get_id()] {
    JoinWaiter(waiter);
    AfterWait(data, flow, outcome, target);
  });
}

void ProviderFlows::JoinWaiter(std::thread::id waiter) {
  // A process that keeps its Auth to the end (velmora does) must not end with the last
  // flow's thread finished but never joined. Only that thread, and never from itself.
  std::thread done;
  {
    PlainLock lock(mutex_);
    if (waiter_.get_id() == waiter && waiter != std::this_thread::get_id()) done = std::move(waiter_);
  }
  if (done.joinable()) done.join();  // it only returns from handing over this job
}

void ProviderFlows::AfterWait(AuthData* data, const std::shared_ptr<Flow>& flow,
                              net::LoopbackRedirectListener::Outcome outcome,
                              const std::string& target) {
  using Outcome = net::LoopbackRedirectListener::Outcome;
  switch (outcome) {
    case Outcome::kRedirect:
      if (net::QueryParam(QueryOf(target), "error").has_value()) {
        End(*flow, kAuthErrorCancelled, kProviderFlowRefusedMessage);
      } else {
        RunVerifyStep(data, flow, flow->origin + target);
      }
      return;
    case Outcome::kTimedOut:
      End(*flow, kAuthErrorCancelled, kProviderFlowTimedOutMessage);
      return;
    case Outcome::kCancelled:
      End(*flow, kAuthErrorCancelled, kProviderFlowCancelledMessage);
      return;
    case Outcome::kFailed:
      End(*flow, kAuthErrorFailure, kWaitFailedMessage);
      return;
  }
}

void ProviderFlows::RunVerifyStep(AuthData* data, const std::shared_ptr<Flow>& flow,
                                  const std::string& uri) {
  {
    PlainLock lock(mutex_);
    if (flow->promise == nullptr) return;
  }
  const ProviderFlowRequest& request = flow->request;
  std::unique_ptr<VerifyAssertionRequest> verify = VerifyAssertionRequest::FromRedirect(
      *data->app, data->platform->api_key().c_str(), uri, flow->session_id);
  if (request.kind == ProviderFlowKind::kLink) {
    const TokenResult token =
        EnsureFreshToken(data, /*force_refresh=*/false, /*notify=*/true, &request.uid);
    if (token.error != kAuthErrorNone) {
      End(*flow, token.error, nullptr);
      return;
    }
    verify->SetIdToken(token.token.c_str());
  }
  const AuthenticationResult result = RunVerifyAssertion(data, *verify);
  // Ended meanwhile (sign-out, another sign-in, teardown): nothing applies.
  const std::shared_ptr<Promise<AuthResult>> promise = Claim(*flow);
  if (promise == nullptr) return;
  if (request.kind == ProviderFlowKind::kSignIn) {
    if (result.error != kAuthErrorNone) {
      promise->Fail(result.error);
    } else {
      promise->Complete(MakeCurrentUser(data, result));
    }
    return;
  }
  AuthResult auth_result;
  const bool reauthenticating = request.kind == ProviderFlowKind::kReauthenticate;
  if (const int error = ApplyResultForUser(data, request.uid, result, reauthenticating,
                                           &auth_result);
      error != kAuthErrorNone) {
    promise->Fail(error);
    return;
  }
  promise->Complete(auth_result);
}

}  // namespace nimbus::auth
