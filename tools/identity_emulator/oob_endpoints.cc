// Mailed codes: issuing them (getOobConfirmationCode), checking and applying them
// (resetPassword, setAccountInfo with oobCode) and signing in with links (emailLinkSignin).
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/identity_emulator/identity_service.h"
#include "tools/identity_emulator/random_digest.h"
#include "tools/identity_emulator/request_body.h"
#include "tools/identity_emulator/service_text.h"

namespace velmora::emulator {

using nlohmann::json;
using service_text::kMinPasswordLength;
using service_text::kWeakPassword;
using service_text::Lower;
using service_text::PercentEncode;
using service_text::ValidAbsoluteUrl;
using service_text::ValidEmail;

namespace {

constexpr char kPasswordReset[] = "PASSWORD_RESET";
constexpr char kVerifyEmail[] = "VERIFY_EMAIL";
constexpr char kVerifyAndChangeEmail[] = "VERIFY_AND_CHANGE_EMAIL";
constexpr char kEmailSignIn[] = "EMAIL_SIGNIN";
// Mailed to the old address when an account's address changes: applied, it puts the old one back.
constexpr char kRecoverEmail[] = "RECOVER_EMAIL";
// The locale comes from a request header and is kept with each code, so a longer one is cut to
// this size, not refused.
constexpr std::size_t kMaxLocaleBytes = 64;
// Longer keys are left out of the links: each kept code holds its link.
constexpr std::size_t kMaxLinkApiKeyBytes = 256;
// A sign-in link is only any use to an app that opens it itself.
constexpr char kNeedsCodeInApp[] =
    "INVALID_PAYLOAD : canHandleCodeInApp must be true for EMAIL_SIGNIN";

const char* ModeOf(const std::string& request_type) {
  if (request_type == kPasswordReset) return "resetPassword";
  if (request_type == kVerifyEmail) return "verifyEmail";
  if (request_type == kVerifyAndChangeEmail) return "verifyAndChangeEmail";
  if (request_type == kRecoverEmail) return "recoverEmail";
  return "signIn";
}

ServiceReply InvalidCode() { return ErrorReply(400, "INVALID_OOB_CODE"); }

}  // namespace

// Takes mutex_ itself, so it must not be called with the lock held. Links are built when a code is
// issued, so codes already kept retain the old address.
void IdentityService::SetBaseUrl(const std::string& url) {
  std::lock_guard lock(mutex_);
  base_url_ = url;
}

std::string IdentityService::BaseUrl() const {
  if (!base_url_.empty()) return base_url_;
  const bool v6 = options_.host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + options_.host + "]" : options_.host) + ":" +
         std::to_string(options_.port);
}

std::string IdentityService::OobLink(const OobCode& code, const std::string& api_key) const {
  std::string link = BaseUrl();
  link += std::string("/emulator/action?mode=") + ModeOf(code.request_type) +
          "&oobCode=" + PercentEncode(code.code);
  if (!api_key.empty() && api_key.size() <= kMaxLinkApiKeyBytes) {
    link += "&apiKey=" + PercentEncode(api_key);
  }
  if (!code.locale.empty()) link += "&lang=" + PercentEncode(code.locale);
  if (!code.continue_url.empty()) link += "&continueUrl=" + PercentEncode(code.continue_url);
  return link;
}

ServiceReply IdentityService::GetOobConfirmationCode(const Body& body,
                                                     const ServiceRequest& request) {
  const std::string type = body.Text("requestType");
  if (type.empty()) return ErrorReply(400, "MISSING_REQ_TYPE");
  if (type != kPasswordReset && type != kVerifyEmail && type != kVerifyAndChangeEmail &&
      type != kEmailSignIn) {
    return ErrorReply(400, "INVALID_REQ_TYPE");
  }
  OobCode code;
  code.request_type = type;
  code.locale = request.locale.substr(0, kMaxLocaleBytes);
  code.continue_url = body.Text("continueUrl");
  if (!code.continue_url.empty() && !ValidAbsoluteUrl(code.continue_url)) {
    return ErrorReply(400, "INVALID_CONTINUE_URI");
  }
  if (type == kPasswordReset) {
    const std::string email = Lower(body.Text("email"));
    if (email.empty()) return ErrorReply(400, "MISSING_EMAIL");
    if (!ValidEmail(email)) return ErrorReply(400, "INVALID_EMAIL");
    const Account* account = store_.FindByEmail(email);
    if (account == nullptr) return ErrorReply(400, "EMAIL_NOT_FOUND");
    code.email = email;
    code.uid = account->uid;
  } else if (type == kEmailSignIn) {
    if (!MethodEnabled(kMethodEmailLink)) return ErrorReply(400, "OPERATION_NOT_ALLOWED");
    const std::string email = Lower(body.Text("email"));
    if (email.empty()) return ErrorReply(400, "MISSING_EMAIL");
    if (!ValidEmail(email)) return ErrorReply(400, "INVALID_EMAIL");
    if (code.continue_url.empty()) return ErrorReply(400, "MISSING_CONTINUE_URI");
    if (!body.Flag("canHandleCodeInApp")) return ErrorReply(400, kNeedsCodeInApp);
    code.email = email;
    // The address need not have an account yet: the sign-in makes one.
    if (const Account* account = store_.FindByEmail(email)) code.uid = account->uid;
  } else {
    ServiceReply error;
    const Account* account = AccountForIdToken(body.Text("idToken"), &error);
    if (account == nullptr) return error;
    code.uid = account->uid;
    code.email = account->email;
    if (type == kVerifyEmail) {
      if (account->email.empty()) return ErrorReply(400, "MISSING_EMAIL");
    } else {
      const std::string new_email = Lower(body.Text("newEmail"));
      if (new_email.empty()) return ErrorReply(400, "MISSING_EMAIL");
      if (!ValidEmail(new_email)) return ErrorReply(400, "INVALID_EMAIL");
      const Account* owner = store_.FindByEmail(new_email);
      if (owner != nullptr && owner != account) return ErrorReply(400, "EMAIL_EXISTS");
      code.new_email = new_email;
    }
  }
  code.code = RandomId(32);
  code.issued_at_ms = NowMs();
  code.link = OobLink(code, request.api_key.value_or(""));
  const json out = {{"kind", "nimbus#GetOobConfirmationCodeResponse"},
                    {"email", code.new_email.empty() ? code.email : code.new_email}};
  oob_codes_.push_back(std::move(code));
  if (oob_codes_.size() > kMaxOobCodes) oob_codes_.pop_front();
  return JsonReply(out);
}

void IdentityService::IssueRecoverEmailCode(const Account& account, const std::string& old_email,
                                            const std::string& api_key) {
  if (old_email.empty() || old_email == account.email) return;
  OobCode code;
  code.request_type = kRecoverEmail;
  code.email = old_email;
  code.new_email = account.email;
  code.uid = account.uid;
  code.code = RandomId(32);
  code.issued_at_ms = NowMs();
  code.link = OobLink(code, api_key);
  oob_codes_.push_back(std::move(code));
  if (oob_codes_.size() > kMaxOobCodes) oob_codes_.pop_front();
}

OobCode* IdentityService::LiveOobCode(const std::string& code, ServiceReply* error) {
  if (code.empty()) {
    *error = ErrorReply(400, "MISSING_OOB_CODE");
    return nullptr;
  }
  for (OobCode& kept : oob_codes_) {
    if (kept.code != code) continue;
    if (kept.used) break;
    const std::int64_t lifetime_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(kOobCodeLifetime).count();
    if (kept.expired || NowMs() - kept.issued_at_ms >= lifetime_ms) {
      *error = ErrorReply(400, "EXPIRED_OOB_CODE");
      return nullptr;
    }
    return &kept;
  }
  *error = InvalidCode();
  return nullptr;
}

ServiceReply IdentityService::ResetPassword(const Body& body, const std::string& new_hash) {
  ServiceReply error;
  OobCode* code = LiveOobCode(body.Text("oobCode"), &error);
  if (code == nullptr) return error;
  Account* owner = code->uid.empty() ? nullptr : store_.FindByUid(code->uid);
  // A sign-in link makes its account when used; the other codes need theirs.
  if (owner == nullptr && code->request_type != kEmailSignIn) {
    return ErrorReply(400, "EMAIL_NOT_FOUND");
  }
  json out = {{"kind", "nimbus#ResetPasswordResponse"},
              {"email", code->email},
              {"requestType", code->request_type}};
  // Without a new password the code is only looked at, whatever it is for.
  if (!body.Has("newPassword")) {
    if (!code->new_email.empty()) out["newEmail"] = code->new_email;
    return JsonReply(out);
  }
  if (code->request_type != kPasswordReset) return InvalidCode();
  if (body.Text("newPassword").size() < kMinPasswordLength) return ErrorReply(400, kWeakPassword);
  if (owner->disabled) return ErrorReply(400, "USER_DISABLED");
  if (new_hash.empty()) return ErrorReply(500, "INTERNAL_ERROR", "backendError");

  Account candidate = *owner;
  candidate.password_hash = new_hash;
  candidate.password_updated_at_ms = NowMs();
  // The mail reached its address: that proves it as a verification would.
  candidate.email_verified = true;
  if (!candidate.email.empty()) candidate.anonymous = false;
  if (std::optional<ServiceReply> too_large = TooLarge(candidate)) return *too_large;
  *owner = std::move(candidate);
  code->used = true;
  return Persist(JsonReply(out));
}

Account* IdentityService::ApplyEmailCode(const std::string& code_text, const std::string& api_key,
                                         ServiceReply* error) {
  OobCode* code = LiveOobCode(code_text, error);
  if (code == nullptr) return nullptr;
  const bool change = code->request_type == kVerifyAndChangeEmail;
  const bool recover = code->request_type == kRecoverEmail;
  if (!change && !recover && code->request_type != kVerifyEmail) {
    *error = InvalidCode();
    return nullptr;
  }
  Account* account = store_.FindByUid(code->uid);
  if (account == nullptr) {
    *error = ErrorReply(400, "USER_NOT_FOUND");
    return nullptr;
  }
  if (account->disabled) {
    *error = ErrorReply(400, "USER_DISABLED");
    return nullptr;
  }
  // A code verifies the address it was mailed to, not one the account took since;
  // a recovery undoes the change it was mailed about, not a later one.
  if ((!change && !recover && account->email != code->email) ||
      (recover && account->email != code->new_email)) {
    *error = InvalidCode();
    return nullptr;
  }
  Account candidate = *account;
  if (change || recover) {
    const std::string& target = change ? code->new_email : code->email;
    const Account* owner = store_.FindByEmail(target);
    if (owner != nullptr && owner != account) {
      *error = ErrorReply(400, "EMAIL_EXISTS");
      return nullptr;
    }
    candidate.email = target;
  }
  candidate.email_verified = true;
  if (std::optional<ServiceReply> too_large = TooLarge(candidate)) {
    *error = *too_large;
    return nullptr;
  }
  const std::string old_email = account->email;
  *account = std::move(candidate);
  code->used = true;
  if (change) IssueRecoverEmailCode(*account, old_email, api_key);
  return account;
}

ServiceReply IdentityService::EmailLinkSignin(const Body& body) {
  if (!MethodEnabled(kMethodEmailLink)) return ErrorReply(400, "OPERATION_NOT_ALLOWED");
  const std::string email = Lower(body.Text("email"));
  if (email.empty()) return ErrorReply(400, "MISSING_EMAIL");
  if (!ValidEmail(email)) return ErrorReply(400, "INVALID_EMAIL");
  ServiceReply error;
  OobCode* code = LiveOobCode(body.Text("oobCode"), &error);
  if (code == nullptr) return error;
  if (code->request_type != kEmailSignIn) return InvalidCode();
  if (code->email != email) return ErrorReply(400, "INVALID_EMAIL");

  Account* owner = store_.FindByEmail(email);
  Account* account = nullptr;
  bool created = false;
  const std::string id_token = body.Text("idToken");
  const std::int64_t now = NowMs();
  if (!id_token.empty()) {
    // Linking: the signed-in account takes the address as its e-mail.
    account = AccountForIdToken(id_token, &error);
    if (account == nullptr) return error;
    if (owner != nullptr && owner != account) return ErrorReply(400, "EMAIL_EXISTS");
    Account candidate = *account;
    candidate.email = email;
    candidate.email_verified = true;
    candidate.email_link = true;
    candidate.anonymous = false;
    if (std::optional<ServiceReply> too_large = TooLarge(candidate)) return *too_large;
    *account = std::move(candidate);
  } else if (owner != nullptr) {
    account = owner;
    if (account->disabled) return ErrorReply(400, "USER_DISABLED");
    // Opening the link proves the address.
    account->email_verified = true;
    account->email_link = true;
  } else {
    if (std::optional<ServiceReply> no_room = NoRoom()) return *no_room;
    Account fresh;
    fresh.uid = store_.NewUid();
    fresh.created_at_ms = now;
    fresh.email = email;
    fresh.email_verified = true;
    fresh.email_link = true;
    account = &store_.Insert(std::move(fresh));
    created = true;
  }
  code->used = true;
  account->last_login_at_ms = now;
  const Tokens tokens = IssueTokens(*account, kMethodPassword);
  return Persist(JsonReply({{"kind", "nimbus#EmailLinkSigninResponse"},
                            {"idToken", tokens.id_token},
                            {"refreshToken", tokens.refresh_token},
                            {"expiresIn", std::to_string(token_lifetime_.count())},
                            {"localId", account->uid},
                            {"email", account->email},
                            {"isNewUser", created}}));
}

}  // namespace velmora::emulator
