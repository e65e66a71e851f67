// The token-based sign-ins: custom tokens, IdP assertions and token refresh.
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/identity_emulator/identity_service.h"
#include "tools/identity_emulator/request_body.h"
#include "tools/identity_emulator/service_text.h"
#include "tools/identity_emulator/random_digest.h"
#include "tools/identity_emulator/token_codec.h"

namespace velmora::emulator {

using nlohmann::json;
using service_text::ClaimText;
using service_text::kMaxDisplayNameLength;
using service_text::kMaxPhotoUrlLength;
using service_text::kMaxProviderIdLength;
using service_text::kMaxUidLength;
using service_text::Lower;
using service_text::ParseForm;
using service_text::ValidEmail;

namespace {

// A postBody without a provider or without a token in it.
constexpr char kNoCredential[] =
    "INVALID_CREDENTIAL_OR_PROVIDER_ID : Invalid IdP response/credential";

}  // namespace

// Signs users in from a custom token, an identity provider's assertion or a refresh token, and
// answers with fresh tokens. The two sign-ins settle on one account in store_, creating it if
// needed, then stamp the login time, call IssueTokens and return through Persist. SecureToken
// creates no account: it finds the one named in the refresh token and answers without Persist.
// Checks that can refuse a new or changed account run before it is stored, so a refusal leaves the
// store as it was.
ServiceReply IdentityService::VerifyCustomToken(const Body& body) {
  if (!MethodEnabled(kMethodCustomToken)) return ErrorReply(400, "OPERATION_NOT_ALLOWED");
  const std::optional<json> claims = DecodeJwtPayload(body.Text("token"));
  const std::string uid = claims ? ClaimText(*claims, "uid") : "";
  // Undecodable tokens, a missing uid and a uid that is not a string all arrive here as an empty
  // text and share one error.
  if (uid.empty() || uid.size() > kMaxUidLength) return ErrorReply(400, "INVALID_CUSTOM_TOKEN");
  Account* account = store_.FindByUid(uid);
  const bool created = account == nullptr;
  // Read once, so a new account has equal creation and login times.
  const std::int64_t now = NowMs();
  if (created) {
    // Has to run before Insert, as nothing here would take the account out again.
    if (std::optional<ServiceReply> error = NoRoom()) return *error;
    Account fresh;
    fresh.uid = uid;
    fresh.created_at_ms = now;
    account = &store_.Insert(std::move(fresh));
  }
  if (account->disabled) return ErrorReply(400, "USER_DISABLED");
  account->last_login_at_ms = now;
  const Tokens tokens = IssueTokens(*account, "custom");
  return Persist(JsonReply({{"idToken", tokens.id_token},
                            {"refreshToken", tokens.refresh_token},
                            {"expiresIn", std::to_string(token_lifetime_.count())},
                            {"isNewUser", created}}));
}

ServiceReply IdentityService::VerifyAssertion(const Body& body) {
  // The provider page's redirect brings a session and no credential of its own.
  if (!body.Has("postBody") && body.Has("sessionId")) return VerifyProviderAssertion(body);
  std::map<std::string, std::string> form = ParseForm(body.Text("postBody"));
  std::string provider_id = form["providerId"];
  if (provider_id.empty()) provider_id = body.Text("providerId");
  if (provider_id.empty()) return ErrorReply(400, kNoCredential);
  if (provider_id.size() > kMaxProviderIdLength) {
    return ErrorReply(400, "INVALID_PROVIDER_ID : Provider Id is not supported.");
  }
  if (!MethodEnabled(kMethodFederated) || !MethodEnabled(provider_id)) {
    return ErrorReply(400, "OPERATION_NOT_ALLOWED");
  }
  if (provider_id == kMethodPassword || provider_id == "phone") {
    return ErrorReply(400, "INVALID_PROVIDER_ID : Provider Id is not supported.");
  }

  // A test identity: an unsigned JWT with "sub" (ID or access token), or any
  // opaque access token, which then stands for one fixed user of that provider.
  json claims = json::object();
  const std::string id_token = form["id_token"];
  const std::string access_token = form["access_token"];
  if (!id_token.empty()) {
    const std::optional<json> decoded = DecodeJwtPayload(id_token);
    if (!decoded || ClaimText(*decoded, "sub").empty()) {
      return ErrorReply(400, "INVALID_IDP_RESPONSE : the ID token carries no subject");
    }
    claims = *decoded;
  } else if (!access_token.empty()) {
    const std::optional<json> decoded = DecodeJwtPayload(access_token);
    if (decoded && !ClaimText(*decoded, "sub").empty()) {
      claims = *decoded;
    } else {
      claims["sub"] = Sha256Hex(provider_id + "\n" + access_token).substr(0, 24);
    }
  } else {
    return ErrorReply(400, kNoCredential);
  }
  const std::string federated_id = ClaimText(claims, "sub").substr(0, kMaxUidLength);
  std::string email = Lower(ClaimText(claims, "email"));
  if (!ValidEmail(email)) email.clear();
  const auto verified = claims.find("email_verified");
  const bool email_verified = verified != claims.end() && verified->is_boolean() && verified->get<bool>();

  json raw = {{"id", federated_id}};
  for (const char* key : {"email", "name", "picture", "login", "screen_name"}) {
    if (!ClaimText(claims, key).empty()) raw[key] = ClaimText(claims, key);
  }
  FederatedSignIn in;
  // What the identity provider says is cut to the bounds of the profile fields.
  in.entry = {provider_id, federated_id, email,
              ClaimText(claims, "name").substr(0, kMaxDisplayNameLength),
              ClaimText(claims, "picture").substr(0, kMaxPhotoUrlLength)};
  in.email_verified = email_verified;
  in.raw_user_info = raw.dump(-1, ' ', false, json::error_handler_t::replace);
  return FinishFederatedSignIn(in, body.Text("idToken"));
}

ServiceReply IdentityService::FinishFederatedSignIn(const FederatedSignIn& in,
                                                    const std::string& id_token) {
  const ProviderInfo& entry = in.entry;
  Account* owner = store_.FindByFederatedId(entry.provider_id, entry.federated_id);
  Account* account = nullptr;
  bool created = false;
  Account* same_email = owner == nullptr ? store_.FindByEmail(entry.email) : nullptr;
  if (!id_token.empty()) {
    ServiceReply error;
    account = AccountForIdToken(id_token, &error);
    if (account == nullptr) return error;
    if (owner != nullptr && owner != account) {
      return ErrorReply(400, "FEDERATED_USER_ID_ALREADY_LINKED");
    }
  } else if (owner != nullptr) {
    account = owner;
    if (account->disabled) return ErrorReply(400, "USER_DISABLED");
  } else if (same_email != nullptr && in.link_verified_email && in.email_verified &&
             same_email->email_verified) {
    // Both sides proved the address: the service links the provider to that account.
    account = same_email;
    if (account->disabled) return ErrorReply(400, "USER_DISABLED");
  } else if (same_email != nullptr) {
    json providers = json::array();
    for (const ProviderInfo& p : VisibleProviders(*same_email)) providers.push_back(p.provider_id);
    json out = {{"needConfirmation", true},
                {"email", entry.email},
                {"providerId", entry.provider_id},
                {"federatedId", entry.federated_id},
                {"verifiedProvider", providers},
                {"rawUserInfo", in.raw_user_info}};
    for (const auto& [name, value] : in.extra_fields) out[name] = value;
    return JsonReply(out);
  } else {
    Account fresh;
    fresh.uid = store_.NewUid();
    fresh.created_at_ms = NowMs();
    fresh.email = entry.email;
    fresh.email_verified = in.email_verified;
    fresh.display_name = entry.display_name;
    fresh.photo_url = entry.photo_url;
    fresh.providers.push_back(entry);
    if (std::optional<ServiceReply> error = NoRoom()) return *error;
    if (std::optional<ServiceReply> error = TooLarge(fresh)) return *error;
    account = &store_.Insert(std::move(fresh));
    created = true;
  }
  if (owner == nullptr && !created) {
    Account candidate = *account;
    candidate.providers.push_back(entry);
    if (candidate.email.empty() && !entry.email.empty() && store_.FindByEmail(entry.email) == nullptr) {
      candidate.email = entry.email;
      candidate.email_verified = in.email_verified;
    }
    candidate.anonymous = false;
    if (std::optional<ServiceReply> error = TooLarge(candidate)) return *error;
    *account = std::move(candidate);
  }
  account->last_login_at_ms = NowMs();
  const Tokens tokens = IssueTokens(*account, entry.provider_id);
  json out = {{"providerId", entry.provider_id},
              {"federatedId", entry.federated_id},
              {"localId", account->uid},
              {"emailVerified", account->email_verified},
              {"idToken", tokens.id_token},
              {"refreshToken", tokens.refresh_token},
              {"expiresIn", std::to_string(token_lifetime_.count())},
              {"rawUserInfo", in.raw_user_info},
              {"isNewUser", created}};
  if (!account->email.empty()) out["email"] = account->email;
  if (!account->display_name.empty()) out["displayName"] = account->display_name;
  if (!account->photo_url.empty()) out["photoUrl"] = account->photo_url;
  for (const auto& [name, value] : in.extra_fields) out[name] = value;
  return Persist(JsonReply(out));
}

namespace {

// The sign-in provider a refresh token was issued for. Tokens stored before it
// was kept name none: the account's own way in stands for it.
std::string RefreshProvider(const RefreshToken& token, const Account& account) {
  if (!token.provider.empty()) return token.provider;
  if (account.anonymous) return "anonymous";
  if (!account.password_hash.empty() || account.email_link) return kMethodPassword;
  if (!account.providers.empty()) return account.providers.front().provider_id;
  return "custom";
}

}  // namespace

ServiceReply IdentityService::SecureToken(const Body& body) {
  std::string grant = body.Text("grantType");
  if (grant.empty()) grant = body.Text("grant_type");
  std::string refresh = body.Text("refreshToken");
  if (refresh.empty()) refresh = body.Text("refresh_token");
  if (grant.empty()) return ErrorReply(400, "MISSING_GRANT_TYPE");
  if (grant != "refresh_token") return ErrorReply(400, "INVALID_GRANT_TYPE");
  if (refresh.empty()) return ErrorReply(400, "MISSING_REFRESH_TOKEN");

  const std::size_t dot = refresh.rfind('.');
  Account* account = dot == std::string::npos ? nullptr : store_.FindByUid(refresh.substr(0, dot));
  if (account == nullptr) return ErrorReply(400, "INVALID_REFRESH_TOKEN");
  const std::string hash = Sha256Hex(refresh);
  const auto it = std::find_if(account->refresh_tokens.begin(), account->refresh_tokens.end(),
                               [&](const RefreshToken& entry) { return entry.sha256 == hash; });
  if (it == account->refresh_tokens.end()) return ErrorReply(400, "INVALID_REFRESH_TOKEN");
  if (it->generation != account->refresh_generation) return ErrorReply(400, "TOKEN_EXPIRED");
  if (account->disabled) return ErrorReply(400, "USER_DISABLED");

  // The refresh token stays valid; only a new ID token is issued, for the
  // provider of the sign-in that gave the refresh token.
  const Tokens tokens = IssueTokens(*account, RefreshProvider(*it, *account),
                                    /*new_refresh_token=*/false);
  return JsonReply({{"access_token", tokens.id_token},
                    {"id_token", tokens.id_token},
                    {"refresh_token", refresh},
                    {"expires_in", std::to_string(token_lifetime_.count())},
                    {"token_type", "Bearer"},
                    {"user_id", account->uid},
                    {"project_id", options_.project_id}});
}

}  // namespace velmora::emulator
