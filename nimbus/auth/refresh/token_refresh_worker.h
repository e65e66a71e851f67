// TokenRefreshWorker: refreshes the signed-in user's ID token in the background while
// anybody consumes ID-token updates.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "nimbus/auth/listener.h"
#include "nimbus/sched/plain_mutex.h"
#include "nimbus/sched/semaphore.h"
#include "nimbus/sched/thread_annotations.h"

namespace nimbus::auth {

struct AuthData;
class TokenRefreshWorker;

// Caches the last ID token seen and when it changed; wakes the worker on each change
// that it waits for (see TokenRefreshWorker::TokenChanged).
class IdTokenRefreshListener : public IdTokenListener {
 public:
  explicit IdTokenRefreshListener(TokenRefreshWorker* worker) : worker_(worker) {}
  // Runs inside a notification pass; takes the user lock, then its own lock.
  void OnIdTokenChanged(Auth* auth) override;
  // The cached token (empty when signed out). Any thread.
  std::string token();
  // Milliseconds since the Unix epoch of the last change seen; 0 before any.
  std::int64_t token_time();

 private:
  TokenRefreshWorker* const worker_;
  PlainMutex mutex_;
  std::int64_t token_time_ NIMBUS_GUARDED_BY(mutex_) = 0;
  std::string token_ NIMBUS_GUARDED_BY(mutex_);
};

// One thread per Auth. Refreshes 58 minutes after the last token change while the
// consumer count is positive and somebody is signed in; after a refresh that left the
// token stale it retries after a back-off of 30 s doubling up to 15 min.
class TokenRefreshWorker {
 public:
  static constexpr std::int64_t kRefreshAgeMs = 58 * 60 * 1000;
  static constexpr std::int64_t kFirstBackoffMs = 30 * 1000;
  static constexpr std::int64_t kMaxBackoffMs = 15 * 60 * 1000;

  TokenRefreshWorker();
  // Stops the thread if Stop was not called.
  ~TokenRefreshWorker();
  TokenRefreshWorker(const TokenRefreshWorker&) = delete;
  TokenRefreshWorker& operator=(const TokenRefreshWorker&) = delete;

  // Registers the refresh listener with the Auth, sets the count to 0 and starts the
  // thread (std::system_error when it cannot). Once, from the creating thread.
  void Start(AuthData* auth_data);
  // Sets the shutting-down flag, removes the refresh listener, wakes and joins the
  // thread. Returns promptly even while a refresh is pending. Not from the worker.
  void Stop();

  // +1 / -1 token consumer; adding also wakes the worker. Any thread.
  void AddConsumer();
  void RemoveConsumer();
  int consumer_count();

  IdTokenRefreshListener& listener() { return listener_; }

  // A new token was cached: wakes the thread when there are consumers, so its wait ends
  // at the new deadline (or a signed-out wait ends). Without any it sleeps until
  // AddConsumer, which reads the token time afresh: a sign-in costs no thread wake-up.
  // Any thread, without the user lock.
  void TokenChanged();

 private:
  void Run();
  bool ShuttingDown();
  // Whether the listener's token is due for a refresh at `now_ms`.
  bool Stale(std::int64_t now_ms);
  // Runs a forced refresh through the scheduler and waits for it (or for shutdown).
  void Refresh();

  PlainMutex mutex_;
  int consumer_count_ NIMBUS_GUARDED_BY(mutex_) = 0;
  bool shutting_down_ NIMBUS_GUARDED_BY(mutex_) = false;
  Semaphore wake_{0};
  IdTokenRefreshListener listener_{this};
  AuthData* auth_data_ = nullptr;
  std::thread thread_;
  // Worker thread only.
  std::int64_t backoff_ms_ = kFirstBackoffMs;
  std::int64_t retry_at_ms_ = 0;
};

}  // namespace nimbus::auth
