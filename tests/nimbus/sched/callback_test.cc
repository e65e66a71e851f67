// Tests for callbacks and the reference-counted callback queue module.
#include "nimbus/sched/callback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nimbus/log/log.h"
#include "nimbus/sched/semaphore.h"

namespace nimbus {
namespace {

// Drives the process-wide callback queue through its reference count, then checks BlockingCallback
// on its own. Initialize and each queued entry hold a reference, so the tests follow the count as
// Terminate and PollCallbacks give references back. This sink appends prefixed messages to the
// fixture's log_, which lets tests compare the exact warnings. The count outlives a single test,
// so each fixture test must bring it back to zero before it ends.
void CollectingSink(LogLevel level, const char* message, void* data) {
  static_cast<std::vector<std::string>*>(data)->push_back(std::string(LogLevelPrefix(level)) +
                                                          message);
}

// Records whether it ran and whether it was destroyed.
class ProbeCallback : public Callback {
 public:
  // Both pointers are borrowed and must outlive the callback, because the destructor still writes
  // through destroyed. Null means the test does not track destruction.
  ProbeCallback(std::vector<int>* runs, int id, bool* destroyed = nullptr)
      : runs_(runs), id_(id), destroyed_(destroyed) {}
  ~ProbeCallback() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }
  void Run() override { runs_->push_back(id_); }

 private:
  std::vector<int>* runs_;
  int id_;
  bool* destroyed_;
};

class CallbackModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A reference left by an earlier test would shift each count below, and a fatal failure here
    // skips the test body.
    ASSERT_FALSE(callback::IsInitialized());
    // Lowered so that the DEBUG line expected by the over-release test reaches the sink.
    SetLogLevel(kLogLevelVerbose);
    LogSetCallback(CollectingSink, &log_);
  }
  void TearDown() override {
    // The sink holds a pointer to log_, which dies with the fixture, so it is unhooked first.
    LogSetCallback(nullptr, nullptr);
    SetLogLevel(kLogLevelInfo);
    EXPECT_FALSE(callback::IsInitialized());
  }
  std::vector<std::string> log_;
};

TEST_F(CallbackModuleTest, ReferenceCountControlsTheQueue) {
  callback::Initialize();
  callback::Initialize();
  EXPECT_TRUE(callback::IsInitialized());
  callback::Terminate(false);
  EXPECT_TRUE(callback::IsInitialized());
  callback::Terminate(false);
  EXPECT_FALSE(callback::IsInitialized());
  // The count went 2, 1, 0 above, so this call has nothing to release and only logs.
  callback::Terminate(false);
  EXPECT_EQ(log_, std::vector<std::string>{"WARNING: Callback module already shut down"});
}

TEST_F(CallbackModuleTest, PollRunsQueuedCallbacksInOrderAndReleasesTheirReferences) {
  callback::Initialize();
  std::vector<int> runs;
  bool destroyed = false;
  callback::AddCallback(std::make_unique<ProbeCallback>(&runs, 1, &destroyed));
  callback::AddCallback(std::make_unique<CallbackStdFunction>([&runs] { runs.push_back(2); }));
  callback::CallbackEntryHandle removed =
      callback::AddCallback(std::make_unique<ProbeCallback>(&runs, 3));
  // The entry stays in the queue after removal, which is why the poll counts 3 entries for 2 runs.
  callback::RemoveCallback(removed);
  EXPECT_EQ(callback::PollCallbacks(), 3);  // the removed entry is taken, not run
  EXPECT_EQ(runs, (std::vector<int>{1, 2}));
  EXPECT_TRUE(destroyed);
  // Only the Initialize reference is left.
  callback::Terminate(false);
  EXPECT_TRUE(log_.empty());
}

TEST_F(CallbackModuleTest, FlushingTerminateDropsQueuedCallbacksUnrun) {
  callback::Initialize();
  std::vector<int> runs;
  bool destroyed = false;
  callback::AddCallback(std::make_unique<ProbeCallback>(&runs, 1, &destroyed));
  // Gives back the entry's reference along with the caller's, 2 - (1 + 1) = 0, so nothing is
  // logged.
  callback::Terminate(true);
  EXPECT_FALSE(callback::IsInitialized());
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(log_.empty());
}

TEST_F(CallbackModuleTest, LastReferenceWithPendingCallbacksWarnsAndDropsThem) {
  callback::Initialize();
  std::vector<int> runs;
  callback::AddCallback(std::make_unique<ProbeCallback>(&runs, 1));
  // Takes the count from 2 to 1. The queued entry's own reference keeps the module up until the
  // next call.
  callback::Terminate(false);
  callback::Terminate(false);
  EXPECT_FALSE(callback::IsInitialized());
  EXPECT_TRUE(runs.empty());
  EXPECT_EQ(log_,
            std::vector<std::string>{"WARNING: Callback dispatcher shut down with 1 pending callbacks"});
}

TEST_F(CallbackModuleTest, OverReleaseLogsAtDebugAndClampsToZero) {
  callback::Initialize();
  std::vector<int> runs;
  callback::AddCallback(std::make_unique<ProbeCallback>(&runs, 1));
  callback::AddCallback(std::make_unique<ProbeCallback>(&runs, 2));
  callback::Terminate(false);
  callback::Terminate(false);  // count 1, two entries still queued
  callback::Terminate(true);   // releases 2 + 1
  EXPECT_FALSE(callback::IsInitialized());
  // The message shows 1 - 3 = -2, the value before clamping. One Initialize is then enough to
  // bring the module up, so the stored count went back to zero.
  EXPECT_EQ(log_, std::vector<std::string>{"DEBUG: WARNING: Callback module ref count = -2"});
  callback::Initialize();  // usable again from zero
  EXPECT_TRUE(callback::IsInitialized());
  callback::Terminate(false);
  EXPECT_TRUE(runs.empty());
}

TEST_F(CallbackModuleTest, BlockingCallbackRunsOnTheDispatchingThread) {
  callback::Initialize();
  // A default-constructed id matches no running thread, so it serves as the "not run yet" mark.
  std::atomic<std::thread::id> ran_on{};
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    // Blocks the caller until another thread polls, so this test must poll before it joins;
    // joining first would deadlock.
    callback::AddBlockingCallback(std::make_unique<CallbackStdFunction>(
        [&ran_on] { ran_on = std::this_thread::get_id(); }));
    returned = true;
  });
  // Dispatch until the caller's callback has been queued and run.
  while (ran_on.load() == std::thread::id()) {
    callback::PollCallbacks();
    std::this_thread::yield();
  }
  caller.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(ran_on.load(), std::this_thread::get_id());

  // This thread is now the dispatching thread: both forms run at once.
  std::vector<int> runs;
  callback::AddCallbackWithThreadCheck(std::make_unique<ProbeCallback>(&runs, 1));
  callback::AddBlockingCallback(std::make_unique<ProbeCallback>(&runs, 2));
  EXPECT_EQ(runs, (std::vector<int>{1, 2}));
  // Both callbacks ran inside their add calls, so neither left an entry behind.
  EXPECT_EQ(callback::PollCallbacks(), 0);
  callback::Terminate(false);
}

TEST(BlockingCallbackTest, PostsOnceWhenDestroyedRunOrNot) {
  Semaphore done(0);
  std::vector<int> runs;
  bool destroyed = false;
  {
    BlockingCallback blocking(std::make_unique<ProbeCallback>(&runs, 7, &destroyed), &done);
    blocking.Run();
    // Run alone does not post. The post comes with destruction, when the wrapped callback is
    // finished with.
    EXPECT_FALSE(done.TryWait());
  }
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(done.TryWait());
  EXPECT_FALSE(done.TryWait());
  { BlockingCallback unrun(std::make_unique<ProbeCallback>(&runs, 8), &done); }
  // Destruction without a run posts too, so a waiter is not left blocked by a dropped callback.
  EXPECT_TRUE(done.TryWait());
  EXPECT_EQ(runs, std::vector<int>{7});
}

}  // namespace
}  // namespace nimbus
