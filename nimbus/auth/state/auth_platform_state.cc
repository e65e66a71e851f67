// AuthPlatformState: the settings accessors.
#include "nimbus/auth/state/auth_platform_state.h"

namespace nimbus::auth {

// Holds the two strings given at construction as constants, so they are read without a lock, while
// the language code and the emulator address share one mutex; their getters return copies, which
// stay intact when another thread sets a new value.
AuthPlatformState::AuthPlatformState(std::string api_key, std::string app_name)
    : api_key_(std::move(api_key)), app_name_(std::move(app_name)) {}

AuthPlatformState::~AuthPlatformState() = default;

std::string AuthPlatformState::language_code() const {
  PlainLock lock(texts_mutex_);
  return language_code_;
}

void AuthPlatformState::set_language_code(std::string code) {
  PlainLock lock(texts_mutex_);
  language_code_ = std::move(code);
}

std::string AuthPlatformState::emulator_address() const {
  PlainLock lock(texts_mutex_);
  return emulator_address_;
}

void AuthPlatformState::set_emulator_address(std::string address) {
  PlainLock lock(texts_mutex_);
  emulator_address_ = std::move(address);
}

}  // namespace nimbus::auth
