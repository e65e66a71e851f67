// getOobConfirmationCode requests: reset, verification, change-of-address and sign-in
// link mails.
#include "nimbus/auth/rpc/get_oob_confirmation_code.h"

#include "nimbus/log/log.h"

namespace nimbus::auth {

// Builds the mail requests, which share one endpoint and differ in requestType and in the fields
// they fill. Each factory calls this private constructor for the URL and locale header, fills the
// table and renders last. The constructor itself does not render, so a new factory has to do so or
// its fields never reach the body. A null address or continue URL is logged and the request is
// still returned.
GetOobConfirmationCodeRequest::GetOobConfirmationCodeRequest(App& app, const char* api_key,
                                                             const char* language_code)
    : AuthRequest(app, true) {
  SetEndpoint("getOobConfirmationCode?key=", api_key);
  AddLocaleHeader(language_code);
}

std::unique_ptr<GetOobConfirmationCodeRequest>
GetOobConfirmationCodeRequest::CreateSendPasswordResetEmailRequest(App& app, const char* api_key,
                                                                   const char* email,
                                                                   const char* language_code) {
  // Plain new is needed because the constructor is private, which std::make_unique cannot reach.
  std::unique_ptr<GetOobConfirmationCodeRequest> request(
      new GetOobConfirmationCodeRequest(app, api_key, language_code));
  request->table().requestType = "PASSWORD_RESET";
  if (email != nullptr) {
    request->table().email = email;
  } else {
    LogError("No email token given.");
  }
  request->UpdatePostFields();
  return request;
}

std::unique_ptr<GetOobConfirmationCodeRequest>
GetOobConfirmationCodeRequest::CreateSendEmailVerificationRequest(App& app, const char* api_key,
                                                                  const char* language_code) {
  std::unique_ptr<GetOobConfirmationCodeRequest> request(
      new GetOobConfirmationCodeRequest(app, api_key, language_code));
  // No address goes into the table; SetIdToken later adds the token and renders the body a second
  // time.
  request->table().requestType = "VERIFY_EMAIL";
  request->UpdatePostFields();
  return request;
}

std::unique_ptr<GetOobConfirmationCodeRequest>
GetOobConfirmationCodeRequest::CreateVerifyAndChangeEmailRequest(App& app, const char* api_key,
                                                                 const char* new_email,
                                                                 const char* language_code) {
  std::unique_ptr<GetOobConfirmationCodeRequest> request(
      new GetOobConfirmationCodeRequest(app, api_key, language_code));
  request->table().requestType = "VERIFY_AND_CHANGE_EMAIL";
  if (new_email != nullptr) {
    // The new address has its own field; email stays empty here, unlike in the reset and sign-in
    // link requests.
    request->table().newEmail = new_email;
  } else {
    LogError("No email token given.");
  }
  request->UpdatePostFields();
  return request;
}

std::unique_ptr<GetOobConfirmationCodeRequest>
GetOobConfirmationCodeRequest::CreateSendSignInLinkRequest(App& app, const char* api_key,
                                                           const char* email,
                                                           const char* continue_url,
                                                           bool can_handle_code_in_app,
                                                           const char* language_code) {
  std::unique_ptr<GetOobConfirmationCodeRequest> request(
      new GetOobConfirmationCodeRequest(app, api_key, language_code));
  // Refers to the table inside the request, so it is valid only while the request lives, and
  // changes made through it must come before the rendering below.
  fbs::RequestT& table = request->table();
  table.requestType = "EMAIL_SIGNIN";
  if (email != nullptr) {
    table.email = email;
  } else {
    LogError("No email token given.");
  }
  if (continue_url != nullptr) {
    table.continueUrl = continue_url;
  } else {
    LogError("No continue URL given.");
  }
  table.canHandleCodeInApp = can_handle_code_in_app;
  request->UpdatePostFields();
  return request;
}

}  // namespace nimbus::auth
