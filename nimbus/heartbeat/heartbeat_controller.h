// HeartbeatController: logs one heartbeat per UTC day and hands stored ones out as a payload.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "nimbus/heartbeat/date_provider.h"
#include "nimbus/heartbeat/heartbeat_storage_desktop.h"
#include "nimbus/log/logger.h"
#include "nimbus/sched/scheduler.h"

namespace nimbus::heartbeat {

// All file work runs on the controller's own scheduler worker, one task at a time.
class HeartbeatController {
 public:
  // Longest payload handed out, in characters.
  static constexpr std::size_t kMaxPayloadSize = 1024;
  // Minimum wall-clock spacing of GetAndResetStoredHeartbeats calls that may return data.
  static constexpr std::int64_t kMinSecondsBetweenRequests = 30;
  // How long GetAndResetStoredHeartbeats waits for the flush task by default.
  static constexpr int kDefaultFlushWaitMs = 300;

  // identity is "<package name>.<app name>"; it names the file. Does not touch the file
  // system: an app is made on the way to showing its user, so the file is located and
  // created on first use (the first task on the worker, or storage()).
  HeartbeatController(const std::string& identity, std::shared_ptr<const LoggerBase> logger,
                      std::shared_ptr<const DateProvider> date_provider);
  // Stops the worker; tasks that have not run are dropped.
  ~HeartbeatController();
  HeartbeatController(const HeartbeatController&) = delete;
  HeartbeatController& operator=(const HeartbeatController&) = delete;

  // Queues the logging task and returns at once. Any thread.
  void LogHeartbeat();

  // The encoded payload of the stored heartbeats (which are then cleared from the file), or
  // "" when called again within 30 s, when there is nothing to send, when today's
  // heartbeats were already handed out, or when the worker does not answer in time.
  // Blocks up to the flush wait (300 ms). Any thread except the controller's worker.
  std::string GetAndResetStoredHeartbeats();

  // The payload text for a record: compact JSON, gzip, URL-safe Base64 without padding;
  // "" when compression fails or the result is longer than kMaxPayloadSize.
  static std::string EncodePayload(const StoredHeartbeats& heartbeats);
  // The compact JSON inside the payload.
  static std::string PayloadJson(const StoredHeartbeats& heartbeats);

  // The file, located and created on the first call (blocking on the file system then).
  // Any thread.
  const HeartbeatStorageDesktop& storage() const;

  // Test hooks. The clock gives wall-clock seconds; the wait replaces the 300 ms so that
  // tests wait on the task rather than on time. Set before use, not concurrently with it.
  void SetClockForTesting(std::function<std::int64_t()> now_seconds);
  void SetFlushWaitForTesting(int milliseconds);
  // Blocks until every task queued before this call has run.
  void WaitForIdleForTesting();

 private:
  void LogHeartbeatTask();
  std::string FlushTask();
  std::int64_t NowSeconds() const;

  std::shared_ptr<const LoggerBase> logger_;
  std::shared_ptr<const DateProvider> date_provider_;
  const std::string identity_;
  mutable std::mutex storage_mutex_;
  mutable std::unique_ptr<HeartbeatStorageDesktop> storage_;  // guarded by storage_mutex_
  // Worker-thread state.
  std::string last_logged_date_;
  std::string last_flushed_date_;
  // Caller-thread state.
  std::atomic<std::int64_t> last_request_seconds_;
  std::function<std::int64_t()> clock_;
  int flush_wait_ms_ = kDefaultFlushWaitMs;
  // Last member: destroyed (and its worker joined) first.
  Scheduler scheduler_;
};

}  // namespace nimbus::heartbeat
