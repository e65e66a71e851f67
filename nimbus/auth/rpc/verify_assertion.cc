// verifyAssertion request: provider tokens carried as a form in postBody.
#include "nimbus/auth/rpc/verify_assertion.h"

#include "nimbus/log/log.h"

namespace nimbus::auth {
namespace {

// Builds verifyAssertion requests, whose provider data travels as a form string inside the
// postBody field. The constructor writes the leading providerId pair, and the factories append
// their tokens through AppendParameter, which remakes the body after each append. Nonces take a
// detour through this helper: they are optional, so null and empty ones are dropped here before
// AppendParameter could log them or add an empty field.
void AppendNonce(VerifyAssertionRequest& request, const char* raw_nonce) {
  if (raw_nonce != nullptr && raw_nonce[0] != '\0') {
    request.AppendParameter("nonce", raw_nonce, "No nonce given");
  }
}

}  // namespace

VerifyAssertionRequest::VerifyAssertionRequest(App& app, const char* api_key,
                                               const char* provider_id)
    : AuthRequest(app, true) {
  SetEndpoint("verifyAssertion?key=", api_key);
  table().returnSecureToken = true;
  // Has to follow SetEndpoint, which decides the address that url() returns.
  table().requestUri = url();
  if (provider_id != nullptr) {
    table().postBody = "providerId=" + PercentEncode(provider_id);
  } else {
    LogError("No provider id given");
  }
  UpdatePostFields();
}

VerifyAssertionRequest::VerifyAssertionRequest(App& app, const char* api_key, RedirectTag)
    : AuthRequest(app, true) {
  SetEndpoint("verifyAssertion?key=", api_key);
}

std::unique_ptr<VerifyAssertionRequest> VerifyAssertionRequest::FromRedirect(
    App& app, const char* api_key, const std::string& request_uri,
    const std::string& session_id) {
  auto request = std::make_unique<VerifyAssertionRequest>(app, api_key, RedirectTag{});
  fbs::RequestT& table = request->table();
  table.returnSecureToken = true;
  table.requestUri = request_uri;
  table.sessionId = session_id;
  table.returnIdpCredential = true;
  request->UpdatePostFields();
  return request;
}

void VerifyAssertionRequest::AppendParameter(std::string_view name, const char* value,
                                             const char* missing_log) {
  if (value == nullptr) {
    LogError("%s", missing_log);
    return;
  }
  // Encoded so that a token holding '&', '=' or '+' cannot add or alter fields.
  std::string& post_body = table().postBody;
  // Only the value is encoded, so `name` must already be fit for a form. Appending id_token with
  // the value "a&b=c" to "providerId=x" gives "providerId=x&id_token=a%26b%3Dc", which still reads
  // as two fields.
  post_body.append("&").append(name).append("=").append(PercentEncode(value));
  UpdatePostFields();
}

std::unique_ptr<VerifyAssertionRequest> VerifyAssertionRequest::FromIdToken(
    App& app, const char* api_key, const char* provider_id, const char* id_token,
    const char* raw_nonce) {
  auto request = std::make_unique<VerifyAssertionRequest>(app, api_key, provider_id);
  request->AppendParameter("id_token", id_token, "No id token given");
  AppendNonce(*request, raw_nonce);
  return request;
}

std::unique_ptr<VerifyAssertionRequest> VerifyAssertionRequest::FromAccessToken(
    App& app, const char* api_key, const char* provider_id, const char* access_token,
    const char* raw_nonce) {
  auto request = std::make_unique<VerifyAssertionRequest>(app, api_key, provider_id);
  // A null access token is logged, but the request is still returned without that field.
  request->AppendParameter("access_token", access_token, "No access token given");
  AppendNonce(*request, raw_nonce);
  return request;
}

std::unique_ptr<VerifyAssertionRequest> VerifyAssertionRequest::FromAccessTokenAndOAuthSecret(
    App& app, const char* api_key, const char* provider_id, const char* access_token,
    const char* oauth_secret) {
  auto request = std::make_unique<VerifyAssertionRequest>(app, api_key, provider_id);
  request->AppendParameter("access_token", access_token, "No access token given");
  request->AppendParameter("oauth_token_secret", oauth_secret, "No OAuth secret given");
  return request;
}

}  // namespace nimbus::auth
