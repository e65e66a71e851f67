// AuthPlatformState: per-Auth settings, the scheduler and the transport, and where the
// Auth's workers are.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "nimbus/rest/transport.h"
#include "nimbus/sched/plain_mutex.h"
#include "nimbus/sched/scheduler.h"
#include "nimbus/sched/thread_annotations.h"

namespace nimbus::auth {

class FunctionRegistryAuthStateListener;
class TokenRefreshWorker;
class UserDataPersist;

// Created by GetAuth and owned by the Auth's data. The texts may be read from any
// thread (jobs read them on the scheduler thread); use the accessors.
class AuthPlatformState {
 public:
  AuthPlatformState(std::string api_key, std::string app_name);
  ~AuthPlatformState();
  AuthPlatformState(const AuthPlatformState&) = delete;
  AuthPlatformState& operator=(const AuthPlatformState&) = delete;

  const std::string& api_key() const { return api_key_; }
  const std::string& app_name() const { return app_name_; }

  std::string language_code() const;
  void set_language_code(std::string code);
  std::string emulator_address() const;
  void set_emulator_address(std::string address);

  // Time allowed for each request of this Auth (default five minutes).
  std::int64_t request_timeout_ms() const { return request_timeout_ms_.load(); }
  void set_request_timeout_ms(std::int64_t ms) { request_timeout_ms_.store(ms); }

  // The connection jobs perform on; used only by the scheduler thread. Set by the Auth
  // after the transport is initialised, cleared before it is released.
  rest::Transport& transport() { return *transport_; }
  void set_transport(std::unique_ptr<rest::Transport> transport) {
    transport_ = std::move(transport);
  }

  Scheduler& scheduler() { return scheduler_; }

  // The Auth's workers: owned by the Auth, set before any job runs and freed after this
  // state (the hook listener earlier in teardown, once its pointer is cleared).
  TokenRefreshWorker& refresh_worker() { return *refresh_worker_; }
  void set_refresh_worker(TokenRefreshWorker* worker) { refresh_worker_ = worker; }
  UserDataPersist* user_data_persist = nullptr;
  FunctionRegistryAuthStateListener* function_registry_listener = nullptr;

 private:
  const std::string api_key_;
  const std::string app_name_;
  mutable PlainMutex texts_mutex_;
  std::string language_code_ NIMBUS_GUARDED_BY(texts_mutex_);
  std::string emulator_address_ NIMBUS_GUARDED_BY(texts_mutex_);
  std::atomic<std::int64_t> request_timeout_ms_{300000};
  std::unique_ptr<rest::Transport> transport_;
  TokenRefreshWorker* refresh_worker_ = nullptr;
  // Last member: destroyed (worker joined) first, so no job outlives the rest.
  Scheduler scheduler_;
};

}  // namespace nimbus::auth
