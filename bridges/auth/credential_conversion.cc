// Conversion of the UI side's credential maps and provider records into the auth client's objects.
#include "bridges/auth/credential_conversion.h"

#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "bridges/auth/auth_error_translation.h"
#include "nimbus/auth/auth_error.h"
#include "nimbus/auth/provider_credentials.h"
#include "nimbus/auth/provider_ids.h"

namespace nimbus_auth_windows {
namespace {

using tessera::EncodableMap;
using tessera::EncodableValue;

// A required text: missing or of another kind is std::bad_variant_access.
const std::string& RequiredText(const EncodableMap& map, const char* key) {
  auto it = map.find(EncodableValue(key));
  if (it == map.end()) throw std::bad_variant_access();
  // The result refers to the text inside the map, so it is valid only while that map entry exists.
  return it->second.Get<std::string>();
}

// Unlike RequiredText, this treats a value of another kind as absent. An "accessToken" holding a
// number therefore ends in std::bad_optional_access where the token is needed, not in
// std::bad_variant_access.
std::optional<std::string> OptionalText(const EncodableMap& map, const char* key) {
  auto it = map.find(EncodableValue(key));
  if (it == map.end()) return std::nullopt;
  const auto* text = it->second.GetIf<std::string>();
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The pointer borrows from the optional, which must outlive its use. An absent text becomes null
// and an empty one stays an empty string, so the two remain distinct.
const char* OrNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

void PrintNotImplemented(const std::string& method) {
  std::printf("Support for an auth provider with identifier '%s' is not implemented.\n", method.c_str());
  // Flushed so that the line appears at once even when standard output is buffered.
  std::fflush(stdout);
}

}  // namespace

CredentialInput ToCredential(const EncodableMap& input) {
  namespace auth = nimbus::auth;
  CredentialInput out;
  // Stored before any branch, so the caller can still name the method when the credential stays
  // empty.
  out.sign_in_method = RequiredText(input, "signInMethod");
  const std::string& method = out.sign_in_method;
  if (method == auth::kEmailPasswordProviderId) {
    const std::string& email = RequiredText(input, "email");
    const std::string& secret = RequiredText(input, "secret");
    out.credential = auth::GetEmailCredential(email.c_str(), secret.c_str());
    return out;
  }
  if (method == auth::kEmailLinkSignInMethod) {
    // The UI side carries the mailed link as the credential's secret.
    const std::string& email = RequiredText(input, "email");
    const std::string& link = RequiredText(input, "secret");
    out.credential = auth::GetEmailLinkCredential(email.c_str(), link.c_str());
    return out;
  }
  // .value() throws std::bad_optional_access where a method needs the token.
  const std::optional<std::string> id_token = OptionalText(input, "idToken");
  // Both tokens are read leniently for all the remaining methods; a missing one matters only in a
  // branch that calls value() on it.
  const std::optional<std::string> access_token = OptionalText(input, "accessToken");
  if (method == auth::kFacebookProviderId) {
    out.credential = auth::GetFacebookCredential(access_token.value().c_str());
  } else if (method == auth::kOrbitProviderId) {
    // Neither token is enforced here: each is passed as null when absent.
    out.credential = auth::GetOrbitCredential(OrNull(id_token), OrNull(access_token));
  } else if (method == auth::kTwitterProviderId) {
    const std::string& secret = RequiredText(input, "secret");
    out.credential = auth::GetTwitterCredential(id_token.value().c_str(), secret.c_str());
  } else if (method == auth::kGitHubProviderId) {
    out.credential = auth::GetGitHubCredential(access_token.value().c_str());
  } else if (method == "oauth") {
    const std::string& provider_id = RequiredText(input, "providerId");
    const std::optional<std::string> raw_nonce = OptionalText(input, "rawNonce");
    // The nonce decides whether the access token is required. With "idToken" and "rawNonce" but no
    // "accessToken", the call passes null for the access token; the same map without "rawNonce"
    // throws std::bad_optional_access.
    if (raw_nonce) {
      out.credential = auth::GetOAuthCredential(provider_id.c_str(), id_token.value().c_str(), raw_nonce->c_str(),
                                                OrNull(access_token));
    } else {
      out.credential =
          auth::GetOAuthCredential(provider_id.c_str(), id_token.value().c_str(), access_token.value().c_str());
    }
  } else {
    // The credential keeps its default, empty state, which is how the caller recognises an
    // unsupported method.
    PrintNotImplemented(method);
  }
  return out;
}

TesseraError UnsupportedSignInMethod(const std::string& method) {
  return TranslateAuthError(nimbus::auth::kAuthErrorInvalidCredential,
                            "The sign-in method \"" + method + "\" is not supported on this platform.");
}

std::string CheckPhoneCredential(const EncodableMap& input) {
  // Copied rather than bound to a reference, because the method is returned by value.
  std::string method = RequiredText(input, "signInMethod");
  if (method != nimbus::auth::kPhoneProviderId) {
    PrintNotImplemented(method);
    // Returns before the phone entries are looked at, so a map for another method does not throw
    // for lacking them. The caller has to compare the returned method.
    return method;
  }
  // Called only for the exception it throws when the text is missing; the text itself is not used.
  RequiredText(input, "verificationId");
  RequiredText(input, "smsCode");
  return method;
}

nimbus::auth::FederatedOAuthProvider ToProvider(const BridgeSignInProvider& provider) {
  nimbus::auth::FederatedOAuthProvider out(provider.provider_id());
  if (provider.scopes()) {
    std::vector<std::string> scopes;
    for (const EncodableValue& scope : *provider.scopes()) {
      if (const auto* text = scope.GetIf<std::string>()) scopes.push_back(*text);
    }
    // Runs for a present but empty list too, setting no scopes; only an absent list leaves the
    // provider's own defaults alone.
    out.SetScopes(std::move(scopes));
  }
  if (provider.custom_parameters()) {
    std::map<std::string, std::string> parameters;
    for (const auto& [key, value] : *provider.custom_parameters()) {
      const auto* k = key.GetIf<std::string>();
      const auto* v = value.GetIf<std::string>();
      // Both key and value must be text. For example, {"prompt": "login", "max_age": 5} passes on
      // only "prompt".
      if (k != nullptr && v != nullptr) parameters.emplace(*k, *v);
    }
    out.SetCustomParameters(std::move(parameters));
  }
  return out;
}

}  // namespace nimbus_auth_windows
