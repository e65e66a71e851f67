// Heartbeat logging and flushing tasks, and the payload encoding.
#include "nimbus/heartbeat/heartbeat_controller.h"

#include <chrono>
#include <limits>
#include <vector>

#include "nimbus/app/library_version_registry.h"
#include "nimbus/sched/semaphore.h"
#include "nimbus/util/base64.h"
#include "nimbus/util/gzip.h"
#include "nimbus/util/variant.h"
#include "nimbus/util/variant_json.h"

namespace nimbus::heartbeat {
namespace {

// Applied per user agent, not to the whole file: a 31st date for one agent pushes out that agent's
// oldest.
constexpr std::size_t kMaxDatesPerAgent = 30;

// Never-called marker: the first request is always allowed.
constexpr std::int64_t kNoRequestYet = std::numeric_limits<std::int64_t>::min();

}  // namespace

HeartbeatController::HeartbeatController(const std::string& identity,
                                         std::shared_ptr<const LoggerBase> logger,
                                         std::shared_ptr<const DateProvider> date_provider)
    : logger_(std::move(logger)),
      date_provider_(std::move(date_provider)),
      identity_(identity),
      last_request_seconds_(kNoRequestYet) {}

// Queued tasks capture a raw this, so the worker has to stop before the members they use are
// destroyed.
HeartbeatController::~HeartbeatController() { scheduler_.ShutdownWorker(); }

const HeartbeatStorageDesktop& HeartbeatController::storage() const {
  // The lock covers only the lazy creation. The returned reference stays valid afterwards because
  // storage_ is never reset or replaced while the controller lives.
  std::lock_guard<std::mutex> lock(storage_mutex_);
  if (storage_ == nullptr) storage_ = std::make_unique<HeartbeatStorageDesktop>(identity_, logger_);
  return *storage_;
}

void HeartbeatController::LogHeartbeat() {
  scheduler_.Schedule([this] { LogHeartbeatTask(); });
}

void HeartbeatController::LogHeartbeatTask() {
  const std::string user_agent = LibraryVersionRegistry::GetUserAgent();
  const std::string today = date_provider_->GetDate();
  // Cheap exit without touching the file. Plain text comparison is enough, and >= also skips
  // logging when the clock has moved back to an earlier day.
  if (!last_logged_date_.empty() && last_logged_date_ >= today) return;

  StoredHeartbeats stored;
  // Going on after a failed read would write a nearly empty record over contents that were never
  // loaded.
  if (!storage().ReadHeartbeats(&stored)) return;
  if (!stored.last_logged_date.empty() && stored.last_logged_date >= today) {
    last_logged_date_ = stored.last_logged_date;  // another process logged today
    return;
  }
  stored.last_logged_date = today;
  std::vector<std::string>& dates = stored.heartbeats[user_agent];
  dates.push_back(today);
  while (dates.size() > kMaxDatesPerAgent) dates.erase(dates.begin());
  // The cached date advances only after a successful write, so a failed write is tried again by
  // the next LogHeartbeat.
  if (storage().WriteHeartbeats(stored)) last_logged_date_ = today;
}

std::string HeartbeatController::GetAndResetStoredHeartbeats() {
  const std::int64_t now = NowSeconds();
  const std::int64_t last = last_request_seconds_.load();
  // The marker is tested first because subtracting the int64 minimum from now would overflow.
  // After a request at second 100, one at 129 is refused and one at 130 goes through.
  if (last != kNoRequestYet && now - last < kMinSecondsBetweenRequests) return std::string();
  last_request_seconds_.store(now);

  // Shared with the task, which may outlive this call after a timeout.
  auto result = std::make_shared<std::string>();
  auto done = std::make_shared<Semaphore>(0);
  scheduler_.Schedule([this, result, done] {
    *result = FlushTask();
    // Posted after the assignment, so a woken caller sees the finished string. After a timeout the
    // caller must not read *result, since the task may still be writing it.
    done->Post();
  });
  if (!done->TimedWait(flush_wait_ms_)) return std::string();
  return *result;
}

std::string HeartbeatController::FlushTask() {
  const std::string today = date_provider_->GetDate();
  // Set only once a flush has cleared the file, so an empty or failed attempt does not use up the
  // day.
  if (last_flushed_date_ == today) return std::string();
  StoredHeartbeats stored;
  if (!storage().ReadHeartbeats(&stored) || stored.heartbeats.empty()) return std::string();
  StoredHeartbeats cleared;
  // Keeping the date stops a new controller, whose cached date is empty, from logging the same day
  // again after the flush.
  cleared.last_logged_date = stored.last_logged_date;
  // Clearing comes before handing out: if it fails, nothing is returned and the heartbeats stay
  // stored, rather than being sent twice.
  if (!storage().WriteHeartbeats(cleared)) return std::string();
  last_flushed_date_ = today;
  return EncodePayload(stored);
}

std::string HeartbeatController::PayloadJson(const StoredHeartbeats& heartbeats) {
  std::vector<Variant> agents;
  for (const auto& [agent, dates] : heartbeats.heartbeats) {
    std::vector<Variant> date_list;
    for (const std::string& date : dates) date_list.emplace_back(date);
    std::map<Variant, Variant> entry;
    entry[Variant("agent")] = Variant(agent);
    entry[Variant("dates")] = Variant(std::move(date_list));
    agents.emplace_back(std::move(entry));
  }
  std::map<Variant, Variant> root;
  root[Variant("heartbeats")] = Variant(std::move(agents));
  root[Variant("version")] = Variant("2");
  return VariantToJson(Variant(std::move(root)), /*pretty=*/false);
}

std::string HeartbeatController::EncodePayload(const StoredHeartbeats& heartbeats) {
  const std::string json = PayloadJson(heartbeats);
  // Leaves room for input that gzip cannot shrink: 2000 characters of JSON get 2000 + 2 + 40 =
  // 2042 bytes.
  std::vector<unsigned char> buffer(json.size() + json.size() / 1000 + 40);
  // Passed in as the capacity; after GzipCompress it is the compressed size used below.
  std::size_t length = buffer.size();
  if (GzipCompress(json, buffer.data(), &length) != 0) return std::string();
  std::string encoded =
      Base64Encode(std::string_view(reinterpret_cast<const char*>(buffer.data()), length),
                   /*url_safe=*/true, /*padding=*/false);
  // Unpadded Base64 turns 3 bytes into 4 characters, so 768 compressed bytes give exactly 1024 and
  // pass, while 769 give 1026 and are dropped.
  if (encoded.size() > kMaxPayloadSize) return std::string();
  return encoded;
}

std::int64_t HeartbeatController::NowSeconds() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void HeartbeatController::SetClockForTesting(std::function<std::int64_t()> now_seconds) {
  clock_ = std::move(now_seconds);
}

void HeartbeatController::SetFlushWaitForTesting(int milliseconds) {
  flush_wait_ms_ = milliseconds;
}

void HeartbeatController::WaitForIdleForTesting() {
  auto done = std::make_shared<Semaphore>(0);
  // Tasks run one at a time, so this marker posts only after the earlier ones finish. Calling it
  // from the worker itself would block forever.
  scheduler_.Schedule([done] { done->Post(); });
  done->Wait();
}

}  // namespace nimbus::heartbeat
