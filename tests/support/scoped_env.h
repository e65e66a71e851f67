// Test helper: an environment variable set or cleared for one scope, then restored.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "process_env.h"

namespace velmora::testing {

// Not thread-safe: the environment is the process's. A null value clears the variable.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      SetProcessEnv(name, value);
    } else {
      UnsetProcessEnv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      SetProcessEnv(name_.c_str(), old_->c_str());
    } else {
      UnsetProcessEnv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace velmora::testing
