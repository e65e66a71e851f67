// getOobConfirmationCode: password-reset, e-mail verification and sign-in link mails.
#pragma once

#include <memory>

#include "nimbus/auth/rpc/auth_request.h"
#include "nimbus/auth/rpc/auth_response.h"

namespace nimbus::auth {

// Language arguments may be null or empty (no locale header then).
class GetOobConfirmationCodeRequest : public AuthRequest {
 public:
  // requestType PASSWORD_RESET; a null e-mail is logged and left out.
  static std::unique_ptr<GetOobConfirmationCodeRequest> CreateSendPasswordResetEmailRequest(
      App& app, const char* api_key, const char* email, const char* language_code);
  // requestType VERIFY_EMAIL; the ID token comes with the token step.
  static std::unique_ptr<GetOobConfirmationCodeRequest> CreateSendEmailVerificationRequest(
      App& app, const char* api_key, const char* language_code);
  // requestType VERIFY_AND_CHANGE_EMAIL; a null new e-mail is logged and left out.
  // The ID token comes with the token step.
  static std::unique_ptr<GetOobConfirmationCodeRequest> CreateVerifyAndChangeEmailRequest(
      App& app, const char* api_key, const char* new_email, const char* language_code);
  // requestType EMAIL_SIGNIN: a link for `email` that leads to `continue_url`;
  // canHandleCodeInApp is only written when true. A null e-mail or URL is logged and
  // left out.
  static std::unique_ptr<GetOobConfirmationCodeRequest> CreateSendSignInLinkRequest(
      App& app, const char* api_key, const char* email, const char* continue_url,
      bool can_handle_code_in_app, const char* language_code);

 private:
  GetOobConfirmationCodeRequest(App& app, const char* api_key, const char* language_code);
};

class GetOobConfirmationCodeResponse : public AuthResponse {};

}  // namespace nimbus::auth
