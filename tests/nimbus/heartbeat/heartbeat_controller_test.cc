// Tests for the heartbeat controller: daily logging, cross-process view, hand-out and payload.
#include "nimbus/heartbeat/heartbeat_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>

#include "nimbus/app/library_version_registry.h"
#include "nimbus/util/base64.h"
#include "tests/nimbus/heartbeat/heartbeat_test_support.h"
#include "tests/support/log_capture.h"

namespace nimbus::heartbeat {
namespace {

using nimbus::testing::LogCapture;
using testing::FakeDateProvider;
using testing::Gunzip;
using testing::TempDataFolder;

constexpr char kIdentity[] = "my.pkg.__NIMAPP_DEFAULT";

class HeartbeatControllerTest : public ::testing::Test {
 protected:
  // The registry is shared by the whole process. Clearing it first leaves "test-lib/1.0" as the
  // only registered library, which the expected agents and payloads rely on.
  void SetUp() override {
    LibraryVersionRegistry::Destroy();
    LibraryVersionRegistry::RegisterLibrary("test-lib", "1.0");
  }
  void TearDown() override { LibraryVersionRegistry::Destroy(); }

  // A controller with a test clock and a wait that only ends when the task has run.
  std::unique_ptr<HeartbeatController> MakeController() {
    auto controller = std::make_unique<HeartbeatController>(
        kIdentity, std::make_shared<Logger>(&SystemLogger::Get(), kLogLevelVerbose), dates_);
    // The clock captures the fixture, so a controller must not outlive it. Tests advance `now_`
    // instead of sleeping.
    controller->SetClockForTesting([this] { return now_.load(); });
    controller->SetFlushWaitForTesting(600000);
    return controller;
  }

  // Reads back through the controller's own storage, so the tests compare what was written to the
  // file.
  StoredHeartbeats ReadFile(const HeartbeatController& controller) {
    StoredHeartbeats stored;
    EXPECT_TRUE(controller.storage().ReadHeartbeats(&stored));
    return stored;
  }

  // Undoes the payload's layers in reverse order: Base64 on the outside, gzip inside.
  static std::string DecodePayload(const std::string& payload) {
    std::string gzip;
    EXPECT_TRUE(Base64Decode(payload, &gzip));
    return Gunzip(gzip);
  }

  TempDataFolder folder_;
  std::shared_ptr<FakeDateProvider> dates_ = std::make_shared<FakeDateProvider>("2024-05-31");
  std::atomic<std::int64_t> now_{1000000};
};

TEST_F(HeartbeatControllerTest, LogsOncePerDayAcrossControllers) {
  auto first = MakeController();
  first->LogHeartbeat();
  // The second call on the same day must not add the date again.
  first->LogHeartbeat();
  first->WaitForIdleForTesting();
  StoredHeartbeats expected;
  expected.last_logged_date = "2024-05-31";
  expected.heartbeats["test-lib/1.0"] = {"2024-05-31"};
  EXPECT_EQ(ReadFile(*first), expected);

  // Another process on the same file, the same day: it finds today's date and writes nothing.
  auto second = MakeController();
  second->LogHeartbeat();
  second->WaitForIdleForTesting();
  EXPECT_EQ(ReadFile(*second), expected);

  // The next day the second controller logs.
  dates_->SetDate("2024-06-01");
  second->LogHeartbeat();
  second->WaitForIdleForTesting();
  expected.last_logged_date = "2024-06-01";
  expected.heartbeats["test-lib/1.0"].push_back("2024-06-01");
  EXPECT_EQ(ReadFile(*second), expected);
}

TEST_F(HeartbeatControllerTest, ThirtyOneDaysLeaveThirty) {
  auto controller = MakeController();
  // 31 daily entries go in and 30 are kept, so January 1 is dropped and January 2 becomes the
  // oldest.
  for (int day = 1; day <= 31; ++day) {
    char date[16];
    std::snprintf(date, sizeof(date), "2024-01-%02d", day);
    dates_->SetDate(date);
    controller->LogHeartbeat();
    controller->WaitForIdleForTesting();  // the task reads the date when it runs
  }
  const StoredHeartbeats stored = ReadFile(*controller);
  const auto& dates = stored.heartbeats.at("test-lib/1.0");
  ASSERT_EQ(dates.size(), 30u);
  EXPECT_EQ(dates.front(), "2024-01-02");
  EXPECT_EQ(dates.back(), "2024-01-31");
}

TEST_F(HeartbeatControllerTest, HandsOutPayloadThenRateLimitsAndResets) {
  auto controller = MakeController();
  controller->LogHeartbeat();
  const std::string payload = controller->GetAndResetStoredHeartbeats();
  ASSERT_FALSE(payload.empty());
  EXPECT_EQ(payload.find_first_of("+/="), std::string::npos);  // URL-safe, unpadded
  EXPECT_EQ(DecodePayload(payload),
            R"({"heartbeats":[{"agent":"test-lib/1.0","dates":["2024-05-31"]}],"version":"2"})");
  // Handing out removes the agents and dates but keeps the last logged date, so the same day is
  // not logged twice.
  StoredHeartbeats cleared;
  cleared.last_logged_date = "2024-05-31";
  EXPECT_EQ(ReadFile(*controller), cleared);

  // Within 30 s nothing, even on a new day with new heartbeats.
  dates_->SetDate("2024-06-01");
  controller->LogHeartbeat();
  // 29 seconds after the first hand-out is still too early. One more second makes 30, which is
  // enough, so the limit is inclusive.
  now_ += 29;
  EXPECT_EQ(controller->GetAndResetStoredHeartbeats(), "");
  now_ += 1;
  const std::string next = controller->GetAndResetStoredHeartbeats();
  EXPECT_EQ(DecodePayload(next),
            R"({"heartbeats":[{"agent":"test-lib/1.0","dates":["2024-06-01"]}],"version":"2"})");

  // Already handed out today: nothing more, and the stored dates stay.
  LibraryVersionRegistry::RegisterLibrary("test-lib", "2.0");
  auto writer = MakeController();  // a new process logs with another agent the same day
  StoredHeartbeats other;
  other.last_logged_date = "2024-05-01";
  // This date equals the day of the last hand-out, so it must be held back even though another
  // agent logged it.
  other.heartbeats["x/1"] = {"2024-06-01"};
  ASSERT_TRUE(writer->storage().WriteHeartbeats(other));
  // Moves well past the 30 second limit, so the empty answer can come only from the once-a-day
  // rule.
  now_ += 60;
  EXPECT_EQ(controller->GetAndResetStoredHeartbeats(), "");
  EXPECT_EQ(ReadFile(*controller), other);
}

TEST_F(HeartbeatControllerTest, NothingStoredGivesEmptyPayload) {
  auto controller = MakeController();
  EXPECT_EQ(controller->GetAndResetStoredHeartbeats(), "");
}

TEST_F(HeartbeatControllerTest, OversizedPayloadIsDroppedWithTheDates) {
  auto controller = MakeController();
  StoredHeartbeats many;
  many.last_logged_date = "2024-05-31";
  // The fixed seed gives the same agents on every run. Random letters compress poorly, which keeps
  // the payload large even after gzip.
  std::mt19937 random(7);
  for (int i = 0; i < 20; ++i) {
    std::string agent;
    for (int j = 0; j < 60; ++j) agent.push_back(static_cast<char>('a' + random() % 26));
    many.heartbeats[agent] = {"2024-05-30"};
  }
  ASSERT_GT(Base64Encode(HeartbeatController::PayloadJson(many), true, false).size(), 1024u);
  ASSERT_TRUE(controller->storage().WriteHeartbeats(many));
  // The dates are cleared although nothing is returned; otherwise the same oversized payload would
  // come up again on later calls.
  EXPECT_EQ(controller->GetAndResetStoredHeartbeats(), "");
  StoredHeartbeats cleared;
  cleared.last_logged_date = "2024-05-31";
  EXPECT_EQ(ReadFile(*controller), cleared);
}

TEST_F(HeartbeatControllerTest, OversizedFileStopsLoggingAndPayload) {
  auto controller = MakeController();
  const std::string path = controller->storage().path();
  // The temporary stream closes at the end of this statement, so all bytes are on disk before the
  // controller reads. The file is one byte over the limit.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << std::string(HeartbeatStorageDesktop::kMaxFileSize + 1, 'z');
  LogCapture capture;
  controller->LogHeartbeat();
  EXPECT_EQ(controller->GetAndResetStoredHeartbeats(), "");
  // One error comes from the logging task and one from the hand-out: each tries to read the file
  // and gives up.
  EXPECT_EQ(capture.Count(kLogLevelError, "'" + path + "' is too large to read."), 2);
  // The unchanged size shows that neither call rewrote or truncated the file.
  EXPECT_EQ(std::filesystem::file_size(path), HeartbeatStorageDesktop::kMaxFileSize + 1);
}

TEST_F(HeartbeatControllerTest, DestroyingWithQueuedWorkReturns) {
  auto controller = MakeController();
  // There is no wait after these calls, so the controller can be destroyed while tasks are still
  // queued.
  for (int i = 0; i < 50; ++i) controller->LogHeartbeat();
  controller.reset();  // pending tasks are dropped or finished; no crash, no hang
  SUCCEED();
}

}  // namespace
}  // namespace nimbus::heartbeat
