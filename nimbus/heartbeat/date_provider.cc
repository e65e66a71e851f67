// DateProviderImpl: today's UTC date.
#include "nimbus/heartbeat/date_provider.h"

#include <chrono>
#include <cstdio>

namespace nimbus::heartbeat {

std::string DateProviderImpl::GetDate() const {
  // The calendar of std::chrono is UTC and thread-safe on every target (no gmtime_r on Windows).
  const std::chrono::year_month_day today{
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  char text[32];
  const int n = std::snprintf(text, sizeof(text), "%04d-%02u-%02u", static_cast<int>(today.year()),
                              static_cast<unsigned>(today.month()), static_cast<unsigned>(today.day()));
  return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace nimbus::heartbeat
