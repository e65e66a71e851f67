// AuthPlatformState: per-Auth settings and workers (scheduler, refresh worker).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "nimbus/auth/token_refresh_worker.h"
#include "nimbus/rest/transport.h"
#include "nimbus/sched/plain_mutex.h"
#include "nimbus/sched/scheduler.h"
#include "nimbus/sched/thread_annotations.h"

namespace nimbus::auth {

class FunctionRegistryAuthStateListener;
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

  TokenRefreshWorker& refresh_worker() { return refresh_worker_; }
  Scheduler& scheduler() { return scheduler_; }

  std::unique_ptr<UserDataPersist> user_data_persist;
  std::unique_ptr<FunctionRegistryAuthStateListener> function_registry_listener;

 private:
  const std::string api_key_;
  const std::string app_name_;
  mutable PlainMutex texts_mutex_;
  std::string language_code_ NIMBUS_GUARDED_BY(texts_mutex_);
  std::string emulator_address_ NIMBUS_GUARDED_BY(texts_mutex_);
  std::atomic<std::int64_t> request_timeout_ms_{300000};
  std::unique_ptr<rest::Transport> transport_;
  TokenRefreshWorker refresh_worker_;
  // Last member: destroyed (worker joined) first, so no job outlives the rest.
  Scheduler scheduler_;
};

}  // namespace nimbus::auth
