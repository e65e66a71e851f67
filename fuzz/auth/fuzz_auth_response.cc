// Fuzz target: an identity-service answer body, as the transport hands it over, read
// into the response table, mapped to an error code, and every read field derived.
#include <cstddef>
#include <cstdint>

#include "nimbus/auth/get_account_info.h"
#include "nimbus/auth/secure_token.h"
#include "nimbus/auth/verify_assertion.h"
#include "nimbus/log/log.h"

namespace {

void DiscardLog(nimbus::LogLevel, const char*, void*) {}

template <typename T>
void Consume(const T& value) {
  volatile std::size_t sink = sizeof(value);
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    nimbus::LogSetCallback(DiscardLog, nullptr);
    return true;
  }();
  (void)quiet;
  // Bodies over the transport's cap never reach the parser.
  if (size > nimbus::rest::Response::kMaxBodyBytes) return 0;
  const char* body = reinterpret_cast<const char*>(data);
  // The first byte picks the status so both the success and error paths run.
  const int status = size > 0 && (data[0] & 1) ? 400 : 200;

  nimbus::auth::GetAccountInfoResponse account;
  account.set_status(status);
  if (!account.ProcessBody(body, size)) return 0;
  account.MarkCompleted();
  Consume(account.error_code());
  Consume(account.local_id().size() + account.email().size());
  Consume(account.provider_user_infos());
  Consume(nimbus::auth::ExpirationTime(account.fetch_time(), account.table().expiresIn));

  nimbus::auth::SecureTokenResponse token;
  token.set_status(status);
  token.ProcessBody(body, size);
  token.MarkCompleted();
  Consume(token.error_code());
  Consume(token.expiration_time());

  nimbus::auth::VerifyAssertionResponse assertion;
  assertion.set_status(status);
  assertion.ProcessBody(body, size);
  assertion.MarkCompleted();
  Consume(assertion.error_code());
  Consume(assertion.expiration_time());
  Consume(assertion.need_confirmation());
  return 0;
}
