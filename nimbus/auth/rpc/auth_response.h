// AuthResponse: the base of every identity-service response (JSON into the table).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nimbus/auth/auth_error.h"
#include "nimbus/auth/rpc/response_generated.h"
#include "nimbus/rest/parser_pool.h"
#include "nimbus/rest/response_json.h"

namespace nimbus::auth {

class AuthRequest;

// One provider entry of an account, as the server reports it.
struct ProviderUserInfo {
  std::string uid;  // federatedId
  std::string email;
  std::string display_name;
  std::string photo_url;
  std::string provider_id;
  std::string phone_number;
};

// Filled by handing it with its request to a transport's Perform. Read on the performing
// thread once Perform has returned.
class AuthResponse : public rest::ResponseJson<fbs::Response> {
 public:
  AuthResponse();

  // Status exactly 200.
  bool IsSuccessful() const { return status() == 200; }
  // kAuthErrorNone on success, else the mapped code of the error object.
  AuthError error_code() const;

  const fbs::ResponseT& table() const { return *data(); }
  // The server timestamp (seconds since 1970) of the answer.
  std::int64_t fetch_time() const { return server_timestamp(); }

 protected:
  const fbs::ResponseT* data() const {
    return const_cast<AuthResponse*>(this)->application_data();
  }
};

// Seconds since 1970 at which a token fetched at `fetch_time` and valid for
// `expires_in` seconds (decimal text, "" counting as 0) expires; nullopt when the
// text is not a number or does not fit 32 bits. Never throws. Pure; any thread.
[[nodiscard]] std::optional<std::int64_t> ExpirationTime(std::int64_t fetch_time,
                                                         const std::string& expires_in);

// The process-wide response parsers, built from the response schema on first use
// and reused across responses. Any thread.
std::shared_ptr<rest::ParserPool> ResponseParsers();

// The provider entries of a list of server entries, in order.
std::vector<ProviderUserInfo> ProviderInfos(
    const std::vector<std::unique_ptr<fbs::ProviderUserInfoT>>& entries);

}  // namespace nimbus::auth
