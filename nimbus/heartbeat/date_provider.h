// The source of today's date for the heartbeat, replaceable in tests.
#pragma once

#include <string>

namespace nimbus::heartbeat {

// Today's date as "%Y-%m-%d" text; such texts sort in calendar order.
class DateProvider {
 public:
  virtual ~DateProvider() = default;
  // Any thread.
  virtual std::string GetDate() const = 0;
};

// The current UTC date.
class DateProviderImpl : public DateProvider {
 public:
  std::string GetDate() const override;
};

}  // namespace nimbus::heartbeat
