// Plugin stand-ins: the record of registration calls.
#include "plugin_calls.h"

#include <mutex>

namespace plugin_calls {
namespace {

// The record is bounded: a process registers a handful of plugins per engine.
constexpr size_t kMaxRecords = 4096;

struct CallLog {
  std::mutex mu;
  std::vector<Registration> calls;
};

CallLog& State() {
  static CallLog* const state = new CallLog();  // lives until the process ends
  return *state;
}

}  // namespace

void Record(const char* function, TesseraDesktopPluginRegistrarRef registrar) {
  std::lock_guard lock(State().mu);
  if (State().calls.size() == kMaxRecords) State().calls.erase(State().calls.begin());
  State().calls.push_back({function != nullptr ? function : "", registrar});
}

std::vector<Registration> Registrations() {
  std::lock_guard lock(State().mu);
  return State().calls;
}

void Clear() {
  std::lock_guard lock(State().mu);
  State().calls.clear();
}

}  // namespace plugin_calls
