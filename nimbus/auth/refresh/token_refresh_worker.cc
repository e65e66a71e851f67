// TokenRefreshWorker: the refresh schedule, and the listener that feeds it.
#include "nimbus/auth/refresh/token_refresh_worker.h"

#include <atomic>
#include <memory>

#include "nimbus/auth/auth.h"
#include "nimbus/auth/clock.h"
#include "nimbus/auth/jobs/id_token.h"
#include "nimbus/auth/state/auth_data.h"

namespace nimbus::auth {

void IdTokenRefreshListener::OnIdTokenChanged(Auth* auth) {
  AuthData* data = auth->auth_data();
  if (data == nullptr) return;
  bool signed_in = false;
  {
    PlainLock user_lock(data->user_mutex);
    PlainLock lock(mutex_);
    signed_in = data->user_record != nullptr;
    if (signed_in) {
      token_ = data->user_record->id_token;
      token_time_ = GetClock().NowMs();
    } else {
      token_.clear();
    }
  }
  // After the update: a consumer added meanwhile makes the thread read the new time.
  if (signed_in) worker_->TokenChanged();
}

std::string IdTokenRefreshListener::token() {
  PlainLock lock(mutex_);
  return token_;
}

std::int64_t IdTokenRefreshListener::token_time() {
  PlainLock lock(mutex_);
  return token_time_;
}

TokenRefreshWorker::TokenRefreshWorker() = default;

TokenRefreshWorker::~TokenRefreshWorker() { Stop(); }

void TokenRefreshWorker::Start(AuthData* auth_data) {
  {
    PlainLock lock(mutex_);
    shutting_down_ = false;
    auth_data_ = auth_data;
  }
  auth_data->auth->AddIdTokenListener(&listener_);
  {
    // The internal listener is no consumer.
    PlainLock lock(mutex_);
    consumer_count_ = 0;
  }
  thread_ = std::thread([this] { Run(); });
}

void TokenRefreshWorker::Stop() {
  if (!thread_.joinable()) return;
  {
    PlainLock lock(mutex_);
    shutting_down_ = true;
  }
  if (auth_data_ != nullptr && auth_data_->auth != nullptr) {
    auth_data_->auth->RemoveIdTokenListener(&listener_);
  }
  wake_.Post();
  thread_.join();
}

void TokenRefreshWorker::AddConsumer() {
  {
    PlainLock lock(mutex_);
    ++consumer_count_;
  }
  wake_.Post();
}

void TokenRefreshWorker::TokenChanged() {
  {
    // Taken alone: the thread takes this lock before the user lock.
    PlainLock lock(mutex_);
    if (consumer_count_ <= 0) return;
  }
  wake_.Post();
}

void TokenRefreshWorker::RemoveConsumer() {
  PlainLock lock(mutex_);
  --consumer_count_;
}

int TokenRefreshWorker::consumer_count() {
  PlainLock lock(mutex_);
  return consumer_count_;
}

bool TokenRefreshWorker::ShuttingDown() {
  PlainLock lock(mutex_);
  return shutting_down_;
}

void TokenRefreshWorker::Refresh() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  Future<std::string> future =
      RequestIdToken(auth_data_, /*force_refresh=*/true, kInternalFn_GetTokenForRefresher);
  // The store completes the future on the scheduler, which stops before this worker,
  // so the callback never outlives us.
  future.OnCompletion([done, this](const Future<std::string>&) {
    done->store(true);
    wake_.Post();
  });
  while (!done->load() && future.status() == kFutureStatusPending && !ShuttingDown()) {
    wake_.Wait();
  }
  future.Release();
}

bool TokenRefreshWorker::Stale(std::int64_t now_ms) {
  // A token from the future means the clock moved back: its age is unknown, so it is due.
  const std::int64_t age = now_ms - listener_.token_time();
  return age < 0 || age >= kRefreshAgeMs;
}

void TokenRefreshWorker::Run() {
  Clock& clock = GetClock();
  while (!ShuttingDown()) {
    bool idle = false;
    bool due = false;
    {
      PlainLock lock(mutex_);
      PlainLock user_lock(auth_data_->user_mutex);
      if (auth_data_->user_record == nullptr || consumer_count_ <= 0) {
        idle = true;
      } else {
        due = Stale(clock.NowMs());
      }
    }
    if (idle) {
      if (!ShuttingDown()) wake_.Wait();
      continue;
    }
    if (due) {
      Refresh();
      const std::int64_t now = clock.NowMs();
      if (Stale(now)) {
        // The token did not change: retry later instead of waiting for a wake-up.
        retry_at_ms_ = now + backoff_ms_;
        backoff_ms_ = std::min(backoff_ms_ * 2, kMaxBackoffMs);
      } else {
        backoff_ms_ = kFirstBackoffMs;
      }
    }
    for (;;) {
      {
        PlainLock lock(mutex_);
        if (shutting_down_ || consumer_count_ < 1) break;
      }
      std::int64_t deadline = listener_.token_time() + kRefreshAgeMs;
      if (Stale(clock.NowMs())) deadline = retry_at_ms_;
      if (!clock.WaitUntil(wake_, deadline)) break;
    }
  }
}

}  // namespace nimbus::auth
