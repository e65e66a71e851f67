// Fuzz target: an identity-service answer body, as the transport hands it over, read
// into the response table, mapped to an error code, and every read field derived.
// The pooled (reused) parsers must read each body exactly as a fresh parser does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nimbus/auth/rpc/email_link_signin.h"
#include "nimbus/auth/rpc/get_account_info.h"
#include "nimbus/auth/rpc/reset_password.h"
#include "nimbus/auth/rpc/schemas.h"
#include "nimbus/auth/rpc/secure_token.h"
#include "nimbus/auth/rpc/verify_assertion.h"
#include "nimbus/log/log.h"

namespace {

void DiscardLog(nimbus::LogLevel, const char*, void*) {}

template <typename T>
void Consume(const T& value) {
  volatile std::size_t sink = sizeof(value);
  (void)sink;
}

template <typename ResponseType>
bool Complete(ResponseType& response, int status, const char* body, std::size_t size) {
  response.set_status(status);
  if (!response.ProcessBody(body, size)) return false;
  response.MarkCompleted();
  return true;
}

std::string Packed(const nimbus::auth::fbs::ResponseT& table) {
  flatbuffers::FlatBufferBuilder builder;
  builder.Finish(nimbus::auth::fbs::Response::Pack(builder, &table));
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    nimbus::LogSetCallback(DiscardLog, nullptr);
    return true;
  }();
  (void)quiet;
  const char* body = reinterpret_cast<const char*>(data);
  // The first byte picks the status so both the success and error paths run.
  const int status = size > 0 && (data[0] & 1) ? 400 : 200;

  nimbus::auth::GetAccountInfoResponse account;
  if (!Complete(account, status, body, size)) return 0;  // over the transport's cap
  Consume(account.error_code());
  Consume(account.local_id().size() + account.email().size() + account.last_login_at());
  Consume(account.provider_user_infos());
  Consume(nimbus::auth::ExpirationTime(account.fetch_time(), account.table().expiresIn));

  nimbus::auth::SecureTokenResponse token;
  Complete(token, status, body, size);
  Consume(token.error_code());
  Consume(token.expiration_time());

  nimbus::auth::VerifyAssertionResponse assertion;
  Complete(assertion, status, body, size);
  Consume(assertion.expiration_time());
  Consume(assertion.need_confirmation());

  nimbus::auth::ResetPasswordResponse code;
  Complete(code, status, body, size);
  Consume(code.email().size() + code.request_type().size() + code.new_email().size());

  nimbus::auth::EmailLinkSigninResponse link;
  Complete(link, status, body, size);
  Consume(link.expiration_time());
  Consume(link.is_new_user());

  nimbus::rest::ResponseJson<nimbus::auth::fbs::Response> fresh(nimbus::auth::kResponseSchema);
  Complete(fresh, status, body, size);
  if (Packed(*fresh.application_data()) != Packed(account.table())) std::abort();
  return 0;
}
