// DateProviderImpl: today's UTC date.
#include "nimbus/heartbeat/date_provider.h"

#include <ctime>

namespace nimbus::heartbeat {

std::string DateProviderImpl::GetDate() const {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (gmtime_r(&now, &utc) == nullptr) return std::string();
  char text[32];
  const std::size_t n = std::strftime(text, sizeof(text), "%Y-%m-%d", &utc);
  return std::string(text, n);
}

}  // namespace nimbus::heartbeat
