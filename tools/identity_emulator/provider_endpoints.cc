// The provider sign-in as a provider would serve it: createAuthUri with a
// providerId, the provider page (GET and its form's POST), and verifyAssertion
// with the redirect the page sent the browser to.
#include <algorithm>
#include <cctype>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbus/net/http_request_reader.h"
#include "tools/identity_emulator/identity_service.h"
#include "tools/identity_emulator/provider_page.h"
#include "tools/identity_emulator/random_digest.h"
#include "tools/identity_emulator/request_body.h"
#include "tools/identity_emulator/service_text.h"
#include "tools/identity_emulator/token_codec.h"

namespace velmora::emulator {

using nimbus::net::QueryParam;

using nlohmann::json;
using service_text::kMaxDisplayNameLength;
using service_text::kMaxPhotoUrlLength;
using service_text::kMaxProviderIdLength;
using service_text::Lower;
using service_text::MediaType;
using service_text::PercentEncode;
using service_text::ValidEmail;

namespace {

// Each session keeps these; with ProviderSessions::kMaxSessions they bound its memory.
constexpr std::size_t kMaxContinueUri = 2048;
constexpr std::size_t kMaxScopeBytes = 1024;
constexpr std::size_t kMaxCustomParameters = 32;
constexpr std::size_t kMaxCustomParameterBytes = 4096;
constexpr std::size_t kMaxEmail = 254;
constexpr std::int64_t kProviderTokenSeconds = 3600;
constexpr char kHtml[] = "text/html; charset=utf-8";

// Printable ASCII without spaces: the id is shown on the page and put in tokens.
bool PlainProviderId(const std::string& id) {
  return !id.empty() && id.size() <= kMaxProviderIdLength &&
         std::all_of(id.begin(), id.end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; });
}

// A Host value fit to put in a URL: a name or address and an optional port.
bool PlainAuthority(const std::string& authority) {
  return !authority.empty() && authority.size() <= 300 &&
         std::all_of(authority.begin(), authority.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
         });
}

// Scripts, frames and loads from anywhere are refused; the forms post to us.
// No form-action: the answer's redirect goes to the app's own address.
void AddPageHeaders(ServiceReply* reply) {
  reply->content_type = kHtml;
  reply->headers = {
      {"Content-Security-Policy",
       "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; frame-ancestors 'none'"},
      {"X-Frame-Options", "DENY"},
      {"X-Content-Type-Options", "nosniff"},
      // Keeps the Origin of the page's own posts, sends nothing to the app's address.
      {"Referrer-Policy", "same-origin"},
      {"Cache-Control", "no-store"}};
}

ServiceReply Notice(int status, std::string_view title, std::string_view text) {
  ServiceReply reply;
  reply.status = status;
  reply.body = RenderNoticePage(title, text);
  AddPageHeaders(&reply);
  return reply;
}

// 303 to the app's continue address with `query` appended.
ServiceReply RedirectBack(const ProviderSession& session, const std::string& query) {
  const std::string& target = session.continue_uri;
  const std::string location = target + (target.find('?') == std::string::npos ? "?" : "&") + query;
  ServiceReply reply = Notice(303, "Back to the app", "Continue at the app.");
  reply.headers.emplace_back("Location", location);
  return reply;
}

}  // namespace

ServiceReply IdentityService::CreateProviderAuthUri(const Body& body, const ServiceRequest& request) {
  const std::string provider_id = body.Text("providerId");
  if (!PlainProviderId(provider_id) || provider_id == kMethodPassword || provider_id == "phone") {
    return ErrorReply(400, "INVALID_PROVIDER_ID");
  }
  if (!MethodEnabled(kMethodFederated) || !MethodEnabled(provider_id)) {
    return ErrorReply(400, "OPERATION_NOT_ALLOWED");
  }
  ProviderSession session;
  session.provider_id = provider_id;
  session.continue_uri = body.Text("continueUri");
  if (session.continue_uri.empty()) return ErrorReply(400, "MISSING_CONTINUE_URI");
  // The page redirects the browser there: an absolute http(s) address, no fragment.
  if (session.continue_uri.size() > kMaxContinueUri || !HttpAddress(session.continue_uri) ||
      session.continue_uri.find('#') != std::string::npos) {
    return ErrorReply(400, "INVALID_CONTINUE_URI");
  }
  session.scopes = body.Text("oauthScope");
  std::optional<std::map<std::string, std::string>> parameters = body.TextMembers("customParameter");
  std::size_t parameter_bytes = 0;
  if (parameters) {
    for (const auto& [name, value] : *parameters) parameter_bytes += name.size() + value.size();
  }
  if (session.scopes.size() > kMaxScopeBytes || !parameters ||
      parameters->size() > kMaxCustomParameters || parameter_bytes > kMaxCustomParameterBytes) {
    return ErrorReply(400, "INVALID_PAYLOAD : oauthScope or customParameter too large or not texts");
  }
  session.custom_parameters = std::move(*parameters);
  const ProviderSession& kept = provider_sessions_.Begin(std::move(session), NowMs());
  // On the address the client reached us by, so its check of the page's host holds.
  const std::string base =
      PlainAuthority(request.authority)
          ? (options_.tls_cert_file.empty() ? "http://" : "https://") + request.authority
          : BaseUrl();
  return JsonReply({{"kind", "nimbus#CreateAuthUriResponse"},
                    {"authUri", base + kProviderPagePath + "?sessionId=" + kept.id},
                    {"sessionId", kept.id},
                    {"providerId", kept.provider_id}});
}

ServiceReply IdentityService::ProviderPage(const ServiceRequest& request) {
  const bool post = request.method == "POST";
  if (!post && request.method != "GET" && request.method != "HEAD") {
    ServiceReply reply = Notice(405, "Method not allowed", "The page takes GET and its form's POST.");
    reply.headers.emplace_back("Allow", "GET, HEAD, POST");
    return reply;
  }
  if (post && MediaType(request.content_type) != "application/x-www-form-urlencoded") {
    return Notice(415, "Unsupported form", "The page takes its own form's answers only.");
  }
  if (post && request.body.size() > kMaxProviderFormBytes) {
    return Notice(413, "Answer too large", "The page's answer is over its size limit.");
  }
  const std::string session_id =
      QueryParam(post ? request.body : request.query, "sessionId").value_or("");
  std::lock_guard lock(mutex_);
  ProviderSession* session = provider_sessions_.Live(session_id, NowMs());
  if (session == nullptr) {
    return provider_sessions_.Known(session_id)
               ? Notice(410, "Sign-in expired", "This sign-in has expired. Start again from the app.")
               : Notice(404, "Unknown sign-in", "No sign-in is under way with this address.");
  }
  if (session->answered) {
    return Notice(410, "Sign-in answered", "This sign-in was already answered. Start again from the app.");
  }
  if (!post) return ShowProviderPage(*session, 200, {});
  return AnswerProviderPage(*session, request);
}

ServiceReply IdentityService::ShowProviderPage(const ProviderSession& session, int status,
                                               ProviderPageView view) {
  view.session_id = session.id;
  view.provider_id = session.provider_id;
  view.scopes = session.scopes;
  view.custom_parameters = session.custom_parameters;
  // An app's hint of the account it expects, as providers take it.
  if (view.email.empty() && view.error.empty()) {
    if (const auto hint = session.custom_parameters.find("login_hint");
        hint != session.custom_parameters.end()) {
      view.email = hint->second;
    }
  }
  for (const auto& [uid, account] : store_.accounts()) {
    for (const ProviderInfo& p : account.providers) {
      if (p.provider_id == session.provider_id) {
        view.accounts.push_back({p.federated_id, p.email, p.display_name});
      }
    }
  }
  std::sort(view.accounts.begin(), view.accounts.end(),
            [](const ProviderPageAccount& a, const ProviderPageAccount& b) {
              return std::tie(a.email, a.federated_id) < std::tie(b.email, b.federated_id);
            });
  if (view.accounts.size() > kMaxProviderPageAccounts) {
    view.accounts_not_shown = view.accounts.size() - kMaxProviderPageAccounts;
    view.accounts.resize(kMaxProviderPageAccounts);
  }
  ServiceReply reply;
  reply.status = status;
  reply.body = RenderProviderPage(view);
  AddPageHeaders(&reply);
  return reply;
}

ServiceReply IdentityService::AnswerProviderPage(ProviderSession& session,
                                                 const ServiceRequest& request) {
  const auto field = [&](const char* name) { return QueryParam(request.body, name).value_or(""); };
  const std::string action = field("action");
  if (action == "cancel") {
    provider_sessions_.Answer(session, nullptr);
    return RedirectBack(session, "error=access_denied&state=" + PercentEncode(session.state));
  }
  ProviderIdentity identity;
  if (action == "account") {
    const std::string federated_id = field("federatedId");
    const Account* account = store_.FindByFederatedId(session.provider_id, federated_id);
    if (account == nullptr) {
      ProviderPageView view;
      view.error = "That account is gone. Choose another or make a new one.";
      return ShowProviderPage(session, 400, std::move(view));
    }
    for (const ProviderInfo& p : account->providers) {
      if (p.provider_id == session.provider_id && p.federated_id == federated_id) {
        identity = {p.federated_id, p.email, p.display_name, p.photo_url};
      }
    }
  } else if (action == "new") {
    ProviderPageView view;
    view.email = field("email");
    view.display_name = field("displayName");
    view.photo_url = field("photoUrl");
    const std::string email = Lower(view.email);
    if (email.size() > kMaxEmail || !ValidEmail(email)) {
      view.error = "Enter an e-mail address such as ada@example.com.";
    } else if (view.display_name.size() > kMaxDisplayNameLength) {
      view.error = "The display name takes up to " + std::to_string(kMaxDisplayNameLength) + " bytes.";
    } else if (!view.photo_url.empty() &&
               (view.photo_url.size() > kMaxPhotoUrlLength || !HttpAddress(view.photo_url))) {
      view.error = "The photo URL must be an absolute http or https address.";
    }
    if (!view.error.empty()) return ShowProviderPage(session, 400, std::move(view));
    // One provider account per address at a provider: the one it has, or a new
    // id that the same address always gets.
    std::string federated_id = Sha256Hex(session.provider_id + "\n" + email).substr(0, 24);
    for (const auto& [uid, account] : store_.accounts()) {
      for (const ProviderInfo& p : account.providers) {
        if (p.provider_id == session.provider_id && p.email == email) federated_id = p.federated_id;
      }
    }
    identity = {federated_id, email, view.display_name, view.photo_url};
  } else {
    return Notice(400, "Unknown answer", "The page's answer names no account, new account or Cancel.");
  }
  provider_sessions_.Answer(session, &identity);
  return RedirectBack(session, "code=" + PercentEncode(session.code) +
                                   "&state=" + PercentEncode(session.state));
}

ServiceReply IdentityService::VerifyProviderAssertion(const Body& body) {
  const std::string request_uri = body.Text("requestUri");
  if (request_uri.empty()) return ErrorReply(400, "MISSING_REQUEST_URI");
  const std::int64_t now = NowMs();
  // A provider switched off since the page refuses before its code is spent.
  if (const ProviderSession* live = provider_sessions_.Live(body.Text("sessionId"), now);
      live != nullptr && (!MethodEnabled(kMethodFederated) || !MethodEnabled(live->provider_id))) {
    return ErrorReply(400, "OPERATION_NOT_ALLOWED");
  }
  std::string reason;
  const ProviderSession* session =
      provider_sessions_.Redeem(body.Text("sessionId"), request_uri, now, &reason);
  if (session == nullptr) return ErrorReply(400, "INVALID_IDP_RESPONSE : " + reason);

  const ProviderIdentity& who = session->identity;
  FederatedSignIn in;
  in.entry = {session->provider_id, who.federated_id, who.email, who.display_name, who.photo_url};
  // The page's accounts are the provider's own: it vouches for their addresses.
  in.email_verified = true;
  in.link_verified_email = true;
  const json raw = {{"id", who.federated_id},
                    {"email", who.email},
                    {"email_verified", true},
                    {"name", who.display_name},
                    {"picture", who.photo_url}};
  in.raw_user_info = raw.dump(-1, ' ', false, json::error_handler_t::replace);
  const std::int64_t issued = now / 1000;
  json id_claims = {{"iss", session->provider_id}, {"aud", options_.project_id},
                    {"sub", who.federated_id},     {"email", who.email},
                    {"email_verified", true},      {"iat", issued},
                    {"exp", issued + kProviderTokenSeconds}};
  if (!who.display_name.empty()) id_claims["name"] = who.display_name;
  if (!who.photo_url.empty()) id_claims["picture"] = who.photo_url;
  // Both stand for the same provider account when handed back in a postBody.
  const json access_claims = {{"sub", who.federated_id}, {"scope", session->scopes},
                              {"jti", RandomId(16)},     {"iat", issued},
                              {"exp", issued + kProviderTokenSeconds}};
  in.extra_fields = {{"kind", "nimbus#VerifyAssertionResponse"},
                     {"oauthIdToken", MakeUnsignedJwt(id_claims)},
                     {"oauthAccessToken", MakeUnsignedJwt(access_claims)}};
  return FinishFederatedSignIn(in, body.Text("idToken"));
}

}  // namespace velmora::emulator
