// setAccountInfo requests: e-mail, password, profile, unlink, mailed codes.
#include "nimbus/auth/rpc/set_account_info.h"

#include "nimbus/log/log.h"

namespace nimbus::auth {

// Builds the setAccountInfo requests. The private constructor sets the endpoint and the
// returnSecureToken flag, and each factory then fills in the table fields of one kind of update.
// UpdatePostFields has to come last in a factory, because it makes the body from the table and
// later edits would not be in it. The constructor does not call it, so a new factory must.
SetAccountInfoRequest::SetAccountInfoRequest(App& app, const char* api_key,
                                             bool return_secure_token)
    : AuthRequest(app, true) {
  SetEndpoint("setAccountInfo?key=", api_key);
  table().returnSecureToken = return_secure_token;
}

std::unique_ptr<SetAccountInfoRequest> SetAccountInfoRequest::CreateUpdateEmailRequest(
    App& app, const char* api_key, const char* email) {
  std::unique_ptr<SetAccountInfoRequest> request(new SetAccountInfoRequest(app, api_key));
  if (email != nullptr) {
    request->table().email = email;
  } else {
    LogError("No email given");
  }
  request->UpdatePostFields();
  return request;
}

std::unique_ptr<SetAccountInfoRequest> SetAccountInfoRequest::CreateUpdatePasswordRequest(
    App& app, const char* api_key, const char* password, const char* language_code) {
  std::unique_ptr<SetAccountInfoRequest> request(new SetAccountInfoRequest(app, api_key));
  if (password != nullptr) {
    request->table().password = password;
  } else {
    LogError("No password given");
  }
  request->AddLocaleHeader(language_code);
  request->UpdatePostFields();
  return request;
}

std::unique_ptr<SetAccountInfoRequest> SetAccountInfoRequest::CreateUpdateProfileRequest(
    App& app, const char* api_key, const char* display_name, const char* photo_url) {
  std::unique_ptr<SetAccountInfoRequest> request(new SetAccountInfoRequest(app, api_key));
  fbs::RequestT& table = request->table();
  // Null and "" mean different things here. With ("Ann", "") displayName is set and "PHOTO_URL"
  // joins deleteAttribute; with (nullptr, "") the name is not mentioned in the request at all.
  if (display_name != nullptr) {
    if (display_name[0] != '\0') {
      table.displayName = display_name;
    } else {
      table.deleteAttribute.emplace_back("DISPLAY_NAME");
    }
  }
  if (photo_url != nullptr) {
    if (photo_url[0] != '\0') {
      table.photoUrl = photo_url;
    } else {
      table.deleteAttribute.emplace_back("PHOTO_URL");
    }
  }
  request->UpdatePostFields();
  return request;
}

std::unique_ptr<SetAccountInfoRequest> SetAccountInfoRequest::CreateUnlinkProviderRequest(
    App& app, const char* api_key, const char* provider) {
  std::unique_ptr<SetAccountInfoRequest> request(new SetAccountInfoRequest(app, api_key));
  // Unlike the other operands, a null provider is not logged. The request is still built, with an
  // empty deleteProvider list.
  if (provider != nullptr) request->table().deleteProvider.emplace_back(provider);
  request->UpdatePostFields();
  return request;
}

std::unique_ptr<SetAccountInfoRequest> SetAccountInfoRequest::CreateApplyActionCodeRequest(
    App& app, const char* api_key, const char* oob_code) {
  std::unique_ptr<SetAccountInfoRequest> request(
      new SetAccountInfoRequest(app, api_key, /*return_secure_token=*/false));
  if (oob_code != nullptr) {
    request->table().oobCode = oob_code;
  } else {
    LogError("No oob code given.");
  }
  request->UpdatePostFields();
  return request;
}

}  // namespace nimbus::auth
