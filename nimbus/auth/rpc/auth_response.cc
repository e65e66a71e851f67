// AuthResponse: performing, error codes, the expiration rule and provider entries.
#include "nimbus/auth/rpc/auth_response.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "nimbus/auth/rpc/auth_request.h"
#include "nimbus/auth/rpc/error_mapping.h"
#include "nimbus/auth/rpc/schemas.h"

namespace nimbus::auth {

// Runs a request and turns the parsed answer into values for callers. A response is built over the
// one shared parser pool, Perform fills it through a transport that lives only for that call, and
// the status and table are read afterwards. ExpirationTime and ProviderInfos work only on the
// values passed to them.
std::shared_ptr<rest::ParserPool> ResponseParsers() {
  static const std::shared_ptr<rest::ParserPool> pool = std::make_shared<rest::ParserPool>(
      kResponseSchema, rest::ResponseJson<fbs::Response>::ResponseOptions());
  return pool;
}

AuthResponse::AuthResponse() : ResponseJson(ResponseParsers()) {}

AuthError AuthResponse::error_code() const { return AuthErrorFromResponse(status(), *data()); }

std::optional<std::int64_t> ExpirationTime(std::int64_t fetch_time,
                                           const std::string& expires_in) {
  if (expires_in.empty()) return fetch_time;
  // Same acceptance as a decimal stoi (leading blanks, a sign, digits, anything
  // after them ignored), but failure is a value: the server is outside input.
  const char* begin = expires_in.c_str();
  char* end = nullptr;
  // strtoll leaves errno alone on success, so an old ERANGE would otherwise reject a good number.
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  if (end == begin) return std::nullopt;
  if (errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  // With a fetch time of 1000, "3600" gives 4600, while "2147483648" was rejected above as one
  // past the 32-bit maximum.
  return fetch_time + value;
}

std::vector<ProviderUserInfo> ProviderInfos(
    const std::vector<std::unique_ptr<fbs::ProviderUserInfoT>>& entries) {
  std::vector<ProviderUserInfo> infos;
  infos.reserve(entries.size());
  for (const auto& entry : entries) {
    // Null entries are skipped, so the result can be shorter than the input.
    if (entry == nullptr) continue;
    infos.push_back(ProviderUserInfo{entry->federatedId, entry->email, entry->displayName,
                                     entry->photoUrl, entry->providerId, entry->phoneNumber});
  }
  return infos;
}

}  // namespace nimbus::auth
