// Tests for futures and ReferenceCountedFutureImpl.
#include "nimbus/future/future.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nimbus/future/reference_counted_future_impl.h"
#include "nimbus/log/log.h"
#include "nimbus/sched/scheduler.h"
#include "nimbus/sched/semaphore.h"

namespace nimbus {
namespace {

// Counts live instances, to see when a backing's result storage is freed.
struct Tracked {
  Tracked() { ++live; }
  // Declaring this suppresses the implicit move constructor, so moving a Tracked also lands here
  // and is counted.
  Tracked(const Tracked& other) : value(other.value) { ++live; }
  // Assignment creates and destroys nothing, so it leaves the count alone.
  Tracked& operator=(const Tracked&) = default;
  ~Tracked() { --live; }
  int value = 0;
  // One count serves the whole process and changes from several threads, hence the atomic. Tests
  // that use it first assert that it is 0, so an instance leaked by an earlier test is noticed.
  static inline std::atomic<int> live{0};
};

// Log sink for FutureTest: `data` is the fixture's `log_`. Prefix and message are joined so that
// tests can compare whole lines, such as "ASSERT: ...". The vector has no lock, so two threads
// must not log at the same time.
void CollectingSink(LogLevel level, const char* message, void* data) {
  static_cast<std::vector<std::string>*>(data)->push_back(std::string(LogLevelPrefix(level)) +
                                                          message);
}

class FutureTest : public ::testing::Test {
 protected:
  void SetUp() override { LogSetCallback(CollectingSink, &log_); }
  // The sink holds a raw pointer to `log_`, so it has to be removed before the fixture is
  // destroyed.
  void TearDown() override { LogSetCallback(nullptr, nullptr); }
  std::vector<std::string> log_;
};

TEST_F(FutureTest, CompletesWithErrorMessageAndResult) {
  ReferenceCountedFutureImpl api(1);
  auto handle = api.Alloc<std::string>(0);
  // The future and the handle name the same record, so completing through the handle below shows
  // up in the future.
  Future<std::string> future = api.MakeFuture(handle);
  EXPECT_EQ(future.status(), kFutureStatusPending);
  EXPECT_EQ(future.result(), nullptr);
  EXPECT_EQ(future.error(), 0);
  api.CompleteWithResult(handle, 17, "went wrong", std::string("value"));
  EXPECT_EQ(future.status(), kFutureStatusComplete);
  EXPECT_EQ(future.error(), 17);
  EXPECT_EQ(future.error_message(), "went wrong");
  ASSERT_NE(future.result(), nullptr);
  EXPECT_EQ(*future.result(), "value");

  // Here the future is made only after completion: status and result live in the backing, so it
  // still sees them. Index -1 puts the allocation in no last-result slot.
  auto populated = api.Alloc<int>(-1);
  // The populate function writes into result storage that already exists, so no value has to be
  // passed in. The null message reads back as an empty string.
  api.Complete(populated, 0, nullptr, [](int* data) { *data = 42; });
  Future<int> populated_future = api.MakeFuture(populated);
  EXPECT_EQ(*populated_future.result(), 42);
  EXPECT_EQ(populated_future.error_message(), "");

  auto no_result = api.Alloc<void>(-1);
  api.Complete(no_result, 3, "void");
  Future<void> void_future = api.MakeFuture(no_result);
  EXPECT_EQ(void_future.status(), kFutureStatusComplete);
  EXPECT_EQ(void_future.error(), 3);
  EXPECT_TRUE(log_.empty());
}

TEST_F(FutureTest, InvalidFuturesReportInvalid) {
  ReferenceCountedFutureImpl api(1);
  // With index -1 no last-result slot holds a reference, so the three holders below are the only
  // ones: `handle`, `raw` and `future`.
  auto handle = api.Alloc<int>(-1);
  FutureHandle raw = handle.get();
  Future<int> future = api.MakeFuture(handle);
  handle = {};
  future.Release();
  raw = FutureHandle();
  // Every reference is gone, so the record is freed.
  Future<int> never;
  // A released future and one that never had a backing must answer alike, so both go through the
  // same checks.
  for (const FutureBase* f : {static_cast<const FutureBase*>(&future),
                              static_cast<const FutureBase*>(&never)}) {
    EXPECT_EQ(f->status(), kFutureStatusInvalid);
    EXPECT_EQ(f->error(), -1);
    EXPECT_EQ(f->error_message(), "Invalid Future");
    EXPECT_EQ(f->result_void(), nullptr);
  }
  FutureHandle released_id(1, &api);  // id 1 no longer exists
  EXPECT_EQ(api.GetFutureStatus(released_id), kFutureStatusInvalid);
  EXPECT_EQ(api.GetFutureError(released_id), -1);
  EXPECT_EQ(api.GetFutureErrorMessage(released_id), "Invalid Future");
  // Completing an unknown id is ignored. In particular it does not trip the "still pending"
  // assertion that a second completion does, which would show in `log_`.
  api.Complete(released_id, 0, "ignored");
  EXPECT_TRUE(log_.empty());
}

TEST_F(FutureTest, LastResultSlotKeepsTheLatestFutureOfEachKind) {
  ReferenceCountedFutureImpl api(4);
  ASSERT_EQ(Tracked::live, 0);
  auto first = api.Alloc<Tracked>(3);
  Future<Tracked> first_future = api.MakeFuture(first);
  // After this the record is held by `first_future` and by slot 3.
  first = {};
  EXPECT_EQ(api.LastResult(3).handle().id(), first_future.handle().id());
  EXPECT_EQ(api.LastResult(2).status(), kFutureStatusInvalid);
  // Only slots 0 to 3 exist. An index past the end gives an invalid future, just like the unused
  // slot 2.
  EXPECT_EQ(api.LastResult(99).status(), kFutureStatusInvalid);
  // The typed handle was cleared above, so a new one is built from the future's untyped handle.
  api.Complete(TypedFutureHandle<Tracked>(first_future.handle()), 0, "done");
  EXPECT_EQ(api.LastResult(3).status(), kFutureStatusComplete);

  auto second = api.Alloc<Tracked>(3);
  EXPECT_EQ(api.LastResult(3).handle().id(), second.get().id());
  // Both results exist: the first is kept by `first_future` alone, the second by `second` and the
  // slot.
  EXPECT_EQ(Tracked::live, 2);
  // The slot let go of the first future: the caller's copy is now the last reference.
  first_future.Release();
  EXPECT_EQ(Tracked::live, 1);
  second = {};
  EXPECT_EQ(Tracked::live, 1);  // still held by the slot
}

TEST_F(FutureTest, CallbackOnCompletedFutureRunsAtOnceOnTheCallingThread) {
  ReferenceCountedFutureImpl api(1);
  auto handle = api.Alloc<int>(0);
  api.CompleteWithResult(handle, 0, "", 5);
  Future<int> future = api.MakeFuture(handle);
  bool ran = false;
  std::thread::id ran_on;
  // `ran` and `ran_on` need no synchronization, because the callback has finished on this thread
  // by the time OnCompletion returns.
  future.OnCompletion([&](const Future<int>& completed) {
    ran = true;
    ran_on = std::this_thread::get_id();
    EXPECT_EQ(completed.status(), kFutureStatusComplete);
    EXPECT_EQ(*completed.result(), 5);
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(FutureTest, CallbackRunsOnTheCompletingThread) {
  ReferenceCountedFutureImpl api(1);
  Scheduler scheduler;
  auto handle = api.Alloc<int>(0);
  Future<int> future = api.MakeFuture(handle);
  Semaphore done(0);
  std::thread::id ran_on, completed_on;
  int seen = 0;
  future.OnCompletion([&](const Future<int>& completed) {
    ran_on = std::this_thread::get_id();
    seen = *completed.result();
    // Posting comes last, so `ran_on` and `seen` are written before the waiting thread reads them.
    done.Post();
  });
  scheduler.Schedule([&] {
    completed_on = std::this_thread::get_id();
    api.CompleteWithResult(handle, 0, "", 9);
  });
  done.Wait();
  // The callback posts from inside CompleteWithResult, so the worker may still be in that call
  // when Wait returns. It has to stop before the locals that its task captured go out of scope.
  scheduler.ShutdownWorker();
  EXPECT_EQ(ran_on, completed_on);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(seen, 9);
}

// Event log shared by the callbacks of a test. Each entry is "run <name>" or "free <name>", so one
// comparison checks both the order of the runs and the moment each user data is freed.
struct Order {
  std::vector<std::string> events;
};
// Completion callback whose `data` is a pair of the log and a name. It leaves the pair alive,
// since DeleteRecord is called on it afterwards.
void Record(const FutureBase&, void* data) {
  auto* entry = static_cast<std::pair<Order*, std::string>*>(data);
  entry->first->events.push_back("run " + entry->second);
}
// Deleter for the same pair. It logs while the pair is still readable; the unique_ptr then frees
// it at the end of the function. The Order itself belongs to the test and must outlive every
// callback.
void DeleteRecord(void* data) {
  auto* entry = static_cast<std::pair<Order*, std::string>*>(data);
  entry->first->events.push_back("free " + entry->second);
  std::unique_ptr<std::pair<Order*, std::string>> owned(entry);
}

TEST_F(FutureTest, SingleCallbackIsReplacedAndListCallbacksRunInOrder) {
  ReferenceCountedFutureImpl api(1);
  auto handle = api.Alloc<int>(0);
  const FutureHandle& h = handle.get();
  Order order;
  // Returns an owning raw pointer, as the callback interface takes plain `void*` data.
  // DeleteRecord must be called exactly once for each entry, whether its callback runs, is
  // replaced or is removed.
  auto entry = [&order](const char* name) {
    return std::make_unique<std::pair<Order*, std::string>>(&order, name).release();
  };
  api.AddCompletionCallback(h, Record, entry("list1"), DeleteRecord, false);
  // The last argument selects the kind: true sets the one single callback, false appends to the
  // list.
  api.AddCompletionCallback(h, Record, entry("single1"), DeleteRecord, true);
  // Takes the place of single1, whose data is freed at once without a run.
  api.AddCompletionCallback(h, Record, entry("single2"), DeleteRecord, true);
  CompletionCallbackHandle removed =
      api.AddCompletionCallback(h, Record, entry("removed"), DeleteRecord, false);
  EXPECT_FALSE(removed.empty());
  api.AddCompletionCallback(h, Record, entry("list2"), DeleteRecord, false);
  // Removal also frees the data at once without running the callback. The list callbacks around it
  // keep their order.
  api.RemoveCompletionCallback(h, removed);
  EXPECT_EQ(order.events, (std::vector<std::string>{"free single1", "free removed"}));
  order.events.clear();
  // The single callback goes first although list1 was registered earlier, then the list runs in
  // registration order. Each data is freed right after its own run, before the next callback
  // starts.
  api.Complete(handle, 0, "");
  EXPECT_EQ(order.events,
            (std::vector<std::string>{"run single2", "free single2", "run list1", "free list1",
                                      "run list2", "free list2"}));
}

TEST_F(FutureTest, ReplacedLambdaIsFreedAndNeverRuns) {
  ReferenceCountedFutureImpl api(1);
  auto handle = api.Alloc<int>(0);
  Future<int> future = api.MakeFuture(handle);
  auto first_state = std::make_shared<int>(0);
  // The shared state is moved into the lambda, which becomes its sole owner. The weak pointer
  // therefore expires exactly when the lambda is destroyed.
  std::weak_ptr<int> first_alive = first_state;
  future.OnCompletion([state = std::move(first_state)](const Future<int>&) { *state = 1; });
  int second_runs = 0;
  // OnCompletion sets the single callback, so this second call replaces the first lambda instead
  // of adding to it.
  future.OnCompletion([&second_runs](const Future<int>&) { ++second_runs; });
  EXPECT_TRUE(first_alive.expired());
  api.Complete(handle, 0, "");
  EXPECT_EQ(second_runs, 1);
}

TEST_F(FutureTest, UnrunCallbacksAreFreedWithTheirFuture) {
  auto api = std::make_unique<ReferenceCountedFutureImpl>(0);
  auto handle = api->Alloc<int>(-1);
  Order order;
  // The pair is handed over as a raw pointer. DeleteRecord has to free it even though this future
  // never completes.
  api->AddCompletionCallback(handle.get(), Record,
                             std::make_unique<std::pair<Order*, std::string>>(&order, "cb").release(),
                             DeleteRecord, false);
  handle = {};  // the callback's reference keeps the record; it is still pending
  EXPECT_TRUE(order.events.empty());
  // Destroying the api frees the callback's data without running it: the log gains "free cb" but
  // no "run cb".
  api.reset();
  EXPECT_EQ(order.events, std::vector<std::string>{"free cb"});
  ASSERT_EQ(log_.size(), 1u);  // the callback's reference was still outstanding
}

TEST_F(FutureTest, DestroyingTheApiDetachesOutstandingFutures) {
  auto api = std::make_unique<ReferenceCountedFutureImpl>(2);
  auto pending = api->Alloc<int>(0);
  // Covers several kinds of holder at once: a future and its copy, plus untyped handles to two
  // different records.
  Future<int> future = api->MakeFuture(pending);
  Future<int> copy = future;
  FutureHandle loose = pending.get();
  auto other = api->Alloc<int>(1);
  FutureHandle other_loose = other.get();
  // Clearing the typed handles leaves `loose` and `other_loose` as the handles that still refer to
  // the two records.
  pending = {};
  other = {};
  api.reset();
  // Futures were released and handles detached; both records were still referenced by
  // the loose handles, so each is reported once.
  EXPECT_EQ(future.status(), kFutureStatusInvalid);
  EXPECT_EQ(copy.status(), kFutureStatusInvalid);
  EXPECT_EQ(future.api(), nullptr);
  EXPECT_EQ(loose.api(), nullptr);
  FutureHandle copied_after = loose;  // does nothing once detached
  EXPECT_EQ(copied_after.api(), nullptr);
  ASSERT_EQ(log_.size(), 2u);
  // The ids are 1 and 2, but the class [12] accepts the two warnings in either order. The address
  // differs from run to run, so only its uppercase hex form is checked.
  std::regex warning(
      "WARNING: Future with handle [12] still exists though its backing API 0x[0-9A-F]+ is "
      "being deleted\\. Please call Future::Release\\(\\) before deleting the backing API\\.");
  for (const std::string& line : log_) EXPECT_TRUE(std::regex_match(line, warning)) << line;
  bool called = false;
  // With no backing left there is nothing to register on: the lambda is dropped and not run,
  // neither now nor later.
  future.OnCompletion([&called](const Future<int>&) { called = true; });
  EXPECT_FALSE(called);
}

TEST_F(FutureTest, ReleasedFuturesLeaveNoWarning) {
  auto api = std::make_unique<ReferenceCountedFutureImpl>(1);
  // The temporary handle from Alloc lets go at the end of this statement, leaving the future and
  // slot 0 as holders.
  Future<int> future = api->MakeFuture(api->Alloc<int>(0));
  api->Complete(TypedFutureHandle<int>(future.handle()), 0, "");
  future.Release();
  // Slot 0 still refers to the record here. References held by the api's own slots must not count
  // as outstanding, or this would log a warning.
  api.reset();
  EXPECT_TRUE(log_.empty());
}

TEST_F(FutureTest, CompletingTwiceAssertsAndKeepsTheFirstResult) {
  ReferenceCountedFutureImpl api(1);
  auto handle = api.Alloc<int>(0);
  api.CompleteWithResult(handle, 1, "first", 10);
  // With the collecting sink installed a failed assertion is only logged, so the call returns and
  // the test can check that error and result were left as they were.
  api.CompleteWithResult(handle, 2, "second", 20);
  EXPECT_EQ(log_, std::vector<std::string>{"ASSERT: GetFutureStatus(handle) == kFutureStatusPending"});
  Future<int> future = api.MakeFuture(handle);
  EXPECT_EQ(future.error(), 1);
  EXPECT_EQ(*future.result(), 10);
}

TEST_F(FutureTest, ReleasingTheLastReferenceFreesOnceAndUnknownIdsAreIgnored) {
  ReferenceCountedFutureImpl api(0);
  auto handle = api.Alloc<int>(-1);
  // Explicit calls must balance: the count goes from 1 to 2 here and back to 1 on the next line,
  // so the record survives.
  api.ReferenceFuture(handle.get());
  api.ReleaseFuture(handle.get());
  EXPECT_TRUE(log_.empty());
  // Drop the handle's own reference behind its back: the record goes, and the handle's
  // own release later is ignored like any unknown id.
  api.ReleaseFuture(handle.get());
  EXPECT_EQ(api.GetFutureStatus(handle.get()), kFutureStatusInvalid);
  api.ReferenceFuture(handle.get());  // unknown id: ignored
  EXPECT_TRUE(log_.empty());
}

TEST(FutureDeathTest, CompletingTwiceWithTheDefaultSinkEndsTheProcess) {
  // This style starts the test binary afresh for the child process instead of only forking, so the
  // child does not depend on threads of the parent.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The statement runs in a child process. There the default sink is put back, since a collecting
  // one would let the process live on. Stdout is pointed at stderr because EXPECT_DEATH matches
  // only what is written to stderr. The parentheses are escaped as the expected text is a regular
  // expression.
  EXPECT_DEATH(
      {
        LogSetCallback(nullptr, nullptr);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        ReferenceCountedFutureImpl api(1);
        auto handle = api.Alloc<int>(0);
        api.Complete(handle, 0, "");
        api.Complete(handle, 0, "");
      },
      "ASSERT: GetFutureStatus\\(handle\\) == kFutureStatusPending");
}

TEST_F(FutureTest, ProxyCompletesWithItsSource) {
  ReferenceCountedFutureImpl api(2);
  auto source = api.Alloc<std::string>(1);
  // A proxy of a pending result is a record of its own with its own id, which is why the ids
  // differ below.
  Future<std::string> proxy(api.LastResultProxy(1));
  EXPECT_NE(proxy.handle().id(), source.get().id());
  EXPECT_EQ(proxy.status(), kFutureStatusPending);
  std::string seen;
  proxy.OnCompletion([&seen](const Future<std::string>& f) { seen = *f.result(); });
  // Completing the source also completes the proxy and runs its callback within this call, so
  // `seen` can be read right after. Error, message and result all carry over.
  api.CompleteWithResult(source, 4, "shared", std::string("payload"));
  EXPECT_EQ(seen, "payload");
  EXPECT_EQ(proxy.error(), 4);
  EXPECT_EQ(proxy.error_message(), "shared");
  // Once complete, the last result itself is returned.
  EXPECT_EQ(api.LastResultProxy(1).handle().id(), source.get().id());
  // Nothing was ever allocated in slot 0, so there is no result to stand in for.
  EXPECT_EQ(api.LastResultProxy(0).status(), kFutureStatusInvalid);
}

// A proxy holds its source: with the slot replaced and the source's handle gone, it
// still completes with it, and the source's result lives until the proxy goes.
TEST_F(FutureTest, ProxyKeepsItsSourceUntilItGoes) {
  ASSERT_EQ(Tracked::live, 0);
  {
    ReferenceCountedFutureImpl api(1);
    auto source = api.Alloc<Tracked>(0);
    FutureHandle completer = source.get();
    Future<Tracked> proxy(api.LastResultProxy(0));
    FutureBase released_proxy = api.LastResultProxy(0);
    released_proxy.Release();  // leaves the manager cleanly
    source = {};
    api.Alloc<int>(0);  // replaces the slot
    EXPECT_EQ(proxy.status(), kFutureStatusPending);
    Tracked value;
    value.value = 3;
    api.CompleteWithResult(TypedFutureHandle<Tracked>(completer), 0, "", value);
    completer = FutureHandle();
    ASSERT_EQ(proxy.status(), kFutureStatusComplete);
    EXPECT_EQ(proxy.result()->value, 3);
    EXPECT_EQ(Tracked::live, 2);  // `value` and the source's result
    proxy.Release();
    EXPECT_EQ(Tracked::live, 1);
  }
  EXPECT_EQ(Tracked::live, 0);
  EXPECT_TRUE(log_.empty());
}

// Threads drop proxies (with callbacks) while another thread completes their source:
// each callback runs once and sees its future complete with the result; nothing is
// freed twice (run under the sanitizers).
TEST_F(FutureTest, ProxiesDroppedWhileTheirSourceCompletes) {
  constexpr int kRounds = 2000;
  constexpr int kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    ReferenceCountedFutureImpl api(1);
    auto source = api.Alloc<int>(0);
    std::atomic<int> good_runs{0};
    std::vector<Future<int>> proxies;
    for (int t = 0; t < kThreads; ++t) {
      proxies.emplace_back(api.LastResultProxy(0));
      proxies.back().OnCompletion([&good_runs](const Future<int>& done) {
        if (done.status() == kFutureStatusComplete && done.result() != nullptr &&
            *done.result() == 8) {
          ++good_runs;
        }
      });
    }
    std::vector<std::thread> droppers;
    for (Future<int>& proxy : proxies) {
      droppers.emplace_back([held = std::move(proxy)]() mutable { held.Release(); });
    }
    std::thread completer([&] { api.CompleteWithResult(source, 0, "", 8); });
    for (std::thread& dropper : droppers) dropper.join();
    completer.join();
    ASSERT_EQ(good_runs.load(), kThreads) << "round " << round;
    ASSERT_TRUE(api.IsSafeToDelete());
  }
  EXPECT_TRUE(log_.empty());
}

// Removing a callback twice, after another one was registered, leaves the other alone.
TEST_F(FutureTest, StaleCallbackHandleRemovesNothing) {
  ReferenceCountedFutureImpl api(1);
  auto handle = api.Alloc<int>(0);
  Future<int> future = api.MakeFuture(handle);
  std::vector<std::string> ran;
  for (int i = 0; i < 100; ++i) {
    CompletionCallbackHandle removed =
        future.AddOnCompletion([&ran](const FutureBase&) { ran.push_back("removed"); });
    future.RemoveOnCompletion(removed);
    CompletionCallbackHandle kept =
        future.AddOnCompletion([&ran](const FutureBase&) { ran.push_back("kept"); });
    EXPECT_NE(kept, removed);
    future.RemoveOnCompletion(removed);
  }
  api.Complete(handle, 0, "");
  EXPECT_EQ(ran, std::vector<std::string>(100, "kept"));
}

// The owner's bounded wait: it gives up on a future left pending, and returns as soon
// as another thread completes it.
TEST_F(FutureTest, WaitUntilSafeToDeleteIsBounded) {
  ReferenceCountedFutureImpl api(1);
  auto handle = api.Alloc<int>(0);
  EXPECT_FALSE(api.WaitUntilSafeToDelete(std::chrono::milliseconds(10)));
  EXPECT_EQ(api.BusyCount(), 1);
  Semaphore registered(0);
  api.MakeFuture(handle).OnCompletion([&](const Future<int>&) { registered.Wait(); });
  std::thread completer([&] { api.Complete(handle, 0, ""); });
  registered.Post();
  EXPECT_TRUE(api.WaitUntilSafeToDelete(std::chrono::minutes(1)));
  completer.join();
}

TEST_F(FutureTest, IsSafeToDeleteWhileNothingPendingOrRunning) {
  ReferenceCountedFutureImpl api(1);
  EXPECT_TRUE(api.IsSafeToDelete());
  auto handle = api.Alloc<int>(0);
  EXPECT_FALSE(api.IsSafeToDelete());
  // Starts as true, so the test also fails if the callback never runs.
  bool safe_inside = true;
  // The temporary future dies after this statement. The callback belongs to the record and stays
  // registered.
  api.MakeFuture(handle).OnCompletion(
      [&](const Future<int>&) { safe_inside = api.IsSafeToDelete(); });
  api.Complete(handle, 0, "");
  EXPECT_FALSE(safe_inside);
  EXPECT_TRUE(api.IsSafeToDelete());
}

// Callback user data that records what IsSafeToDelete answers when it is
// freed: the completing thread still uses the api after that.
struct SafetyProbe {
  ReferenceCountedFutureImpl* api;
  std::vector<bool>* answers;
};
// Needed only because a callback must be given; the probe does its work when it is freed.
void RunNothing(const FutureBase&, void*) {}
// Asks before the probe is freed, since the api pointer is read from it. The answer is taken
// inside the completing call, after this probe's callback has already returned.
void FreeProbe(void* data) {
  std::unique_ptr<SafetyProbe> probe(static_cast<SafetyProbe*>(data));
  probe->answers->push_back(probe->api->IsSafeToDelete());
}

// Between one callback and the next, between proxy and source, and after the
// last callback, the completing thread still needs the api: no gap may answer true.
TEST_F(FutureTest, IsSafeToDeleteStaysFalseUntilCompletionIsDone) {
  ReferenceCountedFutureImpl api(1);
  std::vector<bool> answers;
  auto add_probe = [&](const FutureHandle& handle, bool single) {
    // Ownership of the probe passes to FreeProbe, which runs once for each registration.
    api.AddCompletionCallback(handle, RunNothing, new SafetyProbe{&api, &answers}, FreeProbe, single);
  };
  auto handle = api.Alloc<int>(0);
  FutureBase proxy = api.LastResultProxy(0);
  // One probe sits on the proxy and two on the source, one of each kind. That makes three frees in
  // a single completion, so three answers are expected, all false.
  add_probe(proxy.handle(), true);
  add_probe(handle.get(), true);
  add_probe(handle.get(), false);
  api.Complete(handle, 0, "");
  EXPECT_EQ(answers, std::vector<bool>(3, false));
  EXPECT_TRUE(api.IsSafeToDelete());

  // A callback added to a complete future runs at once on the registering thread.
  answers.clear();
  add_probe(handle.get(), true);
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_TRUE(api.IsSafeToDelete());
}

// The owner deletes the api as soon as IsSafeToDelete says so, while a worker
// completes a future with callbacks (checked under the sanitizers).
TEST_F(FutureTest, OwnerMayDeleteTheApiOnceIsSafeToDeleteSaysSo) {
  // The race depends on timing, so it is repeated to meet many interleavings.
  for (int round = 0; round < 50; ++round) {
    auto api = std::make_unique<ReferenceCountedFutureImpl>(1);
    // Kept on the heap so that this thread can drop it before the api while the worker may still
    // be returning from its call.
    auto handle = std::make_unique<TypedFutureHandle<int>>(api->Alloc<int>(0));
    std::atomic<int> runs{0};
    api->MakeFuture(*handle).OnCompletion([&runs](const Future<int>&) { ++runs; });
    api->AddCompletionCallbackLambda(handle->get(), [&runs](const FutureBase&) { ++runs; }, false);
    // Captures references to the api and the handle themselves, not to the unique_ptrs, because
    // this thread resets those pointers while the worker may still be running.
    std::thread worker([&api = *api, &handle = *handle] { api.CompleteWithResult(handle, 0, "", 1); });
    while (!api->IsSafeToDelete()) std::this_thread::yield();
    // A true answer means that both callbacks have finished, the single one and the list one.
    EXPECT_EQ(runs.load(), 2);
    handle.reset();
    api.reset();
    // The join comes after the deletion on purpose. Joining first would guarantee that the worker
    // had left the api and hide any late access to it.
    worker.join();
  }
}

TEST_F(FutureTest, ConcurrentCompletionAndRegistrationRunEachCallbackOnce) {
  constexpr int kFutures = 300;
  ReferenceCountedFutureImpl api(1);
  Scheduler scheduler;
  std::vector<TypedFutureHandle<int>> handles;
  // Every allocation uses slot 0 and pushes out the one before, so the handles in this vector are
  // what keep all the futures alive.
  for (int i = 0; i < kFutures; ++i) handles.push_back(api.Alloc<int>(0));
  std::atomic<int> runs{0};
  Semaphore all_run(0);
  // Plain ints are enough: each element is written by one callback only, and this thread reads
  // them after the semaphore wait.
  std::vector<int> results(kFutures, -1);
  // The worker completes while this thread registers: either order runs each once.
  scheduler.Schedule([&] {
    for (int i = 0; i < kFutures; ++i) api.CompleteWithResult(handles[i], 0, "", i);
  });
  for (int i = 0; i < kFutures; ++i) {
    api.MakeFuture(handles[i]).OnCompletion([&, i](const Future<int>& f) {
      results[i] = *f.result();
      // fetch_add returns the old value, so the last of the 300 callbacks gets 299, and 299 + 1
      // equals kFutures. Exactly one callback posts, whichever thread it runs on.
      if (runs.fetch_add(1) + 1 == kFutures) all_run.Post();
    });
  }
  all_run.Wait();
  scheduler.ShutdownWorker();
  EXPECT_EQ(runs.load(), kFutures);
  for (int i = 0; i < kFutures; ++i) EXPECT_EQ(results[i], i);
}

// A callback whose future is freed behind its back while it runs (the last references
// dropped with ReleaseFuture): the completion still counts until it ends.
TEST_F(FutureTest, FutureFreedWhileItsCallbackRunsKeepsTheRunCounted) {
  ReferenceCountedFutureImpl api(0);
  auto handle = api.Alloc<int>(-1);
  // Starts as complete, so the check below fails unless the callback really saw the future turn
  // invalid.
  FutureStatus inside = kFutureStatusComplete;
  std::vector<bool> safe;
  api.AddCompletionCallbackLambda(
      handle.get(),
      [&](const FutureBase& done) {
        api.ReleaseFuture(handle.get());  // the handle's reference
        api.ReleaseFuture(handle.get());  // the running completion's: the future is freed
        inside = done.status();
        safe.push_back(api.IsSafeToDelete());
      },
      false);
  // Once its callback returns, the completing call has to finish without the record, which is gone
  // by then. The run is counted apart from it, so IsSafeToDelete stays false inside and turns true
  // afterwards.
  api.Complete(handle, 0, "");
  EXPECT_EQ(inside, kFutureStatusInvalid);
  EXPECT_EQ(safe, std::vector<bool>{false});
  EXPECT_TRUE(api.IsSafeToDelete());
  EXPECT_TRUE(log_.empty());
}

// Freed behind its back by its first callback while a later one waits in the list: the
// later one goes with the future, and the run still holds the record until it ends
// (checked under the sanitizers: the handle is the last to let go).
TEST_F(FutureTest, FutureFreedBetweenItsCallbacksKeepsTheRunsReference) {
  ReferenceCountedFutureImpl api(0);
  auto handle = api.Alloc<int>(-1);
  std::vector<std::string> ran;
  api.AddCompletionCallbackLambda(
      handle.get(),
      [&](const FutureBase& done) {
        api.ReleaseFuture(handle.get());
        ran.push_back(done.status() == kFutureStatusInvalid ? "first, freed" : "first");
      },
      true);
  api.AddCompletionCallbackLambda(
      handle.get(), [&](const FutureBase&) { ran.push_back("later"); }, false);
  api.Complete(handle, 0, "");
  EXPECT_EQ(ran, std::vector<std::string>{"first, freed"});
  EXPECT_TRUE(api.IsSafeToDelete());
  EXPECT_EQ(api.GetFutureStatus(handle.get()), kFutureStatusInvalid);
  handle = {};
  EXPECT_TRUE(log_.empty());
}

// Handles and futures count their references on the future itself, without a lock:
// copies made, assigned and dropped on several threads at once (one future object
// shared by all of them, released and reassigned meanwhile) free it exactly once.
TEST_F(FutureTest, CopiesOnManyThreadsFreeTheFutureOnceTheLastGoes) {
  ASSERT_EQ(Tracked::live, 0);
  ReferenceCountedFutureImpl api(1);
  auto handle = api.Alloc<Tracked>(0);
  Future<Tracked> future = api.MakeFuture(handle);
  Future<Tracked> shared = future;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) {
      // Between this release and the assignment `shared` is invalid, so a reader may copy an
      // invalid future from it.
      shared.Release();
      shared = future;
    }
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      for (int round = 0; round < 2000; ++round) {
        // Each round goes through the different ways to take a reference: untyped and typed
        // handle, copy construction, assignment over an empty future, and conversion to the base.
        // All of them are dropped at the end of the round.
        FutureHandle copied_handle = handle.get();
        TypedFutureHandle<Tracked> typed(copied_handle);
        Future<Tracked> copy = shared;
        Future<Tracked> assigned;
        assigned = copy;
        FutureBase base(assigned);
        // Checks `future`, which nobody releases during the loop, and not `copy`, which may be
        // invalid. The result is read only from a copy that reports completion.
        EXPECT_NE(future.status(), kFutureStatusInvalid);
        if (copy.status() == kFutureStatusComplete) {
          EXPECT_EQ(copy.result()->value, 7);
        }
      }
    });
  }
  Tracked seven;
  seven.value = 7;
  // The result storage receives a copy of `seven`, which stays alive as a second instance until
  // the test ends.
  api.CompleteWithResult(handle, 0, "", seven);
  // Readers are joined before the writer is told to stop, so `shared` keeps changing for as long
  // as anyone copies it.
  for (std::thread& reader : readers) reader.join();
  stop = true;
  writer.join();
  EXPECT_EQ(Tracked::live, 2);  // the result and `seven`
  handle = {};
  shared.Release();
  EXPECT_EQ(Tracked::live, 2);  // still held by `future` and the slot
  api.Alloc<void>(0);           // the slot lets go
  EXPECT_EQ(future.status(), kFutureStatusComplete);
  future.Release();
  // Releasing the last reference freed the result; the remaining instance is `seven`.
  EXPECT_EQ(Tracked::live, 1);
  EXPECT_TRUE(log_.empty());
}

// Copies made and held on other threads when the api goes become invalid; reading,
// copying and dropping them there afterwards is safe.
TEST_F(FutureTest, CopiesOnOtherThreadsOutliveTheApiSafely) {
  auto api = std::make_unique<ReferenceCountedFutureImpl>(1);
  auto handle = api->Alloc<int>(0);
  Future<int> future = api->MakeFuture(handle);
  constexpr int kThreads = 3;
  Semaphore copied(0);
  Semaphore api_gone(0);
  std::atomic<int> invalid{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      FutureHandle held_handle = handle.get();
      Future<int> held_future = future;
      // The main thread changes `handle` and `future` once every thread has posted, so the shared
      // originals must not be touched after this line.
      copied.Post();
      api_gone.Wait();
      // Copies are made from objects that are already detached, so copying must not reach for the
      // deleted api.
      FutureHandle handle_copy = held_handle;
      Future<int> future_copy = held_future;
      if (held_future.status() == kFutureStatusInvalid && future_copy.api() == nullptr &&
          held_handle.api() == nullptr && handle_copy.api() == nullptr &&
          future_copy.result() == nullptr) {
        ++invalid;
      }
    });
  }
  // Waits once per thread, so every copy exists before the api is destroyed.
  for (int t = 0; t < kThreads; ++t) copied.Wait();
  handle = {};
  future.Release();
  // Three threads hold a handle to the same record, yet it is reported once: warnings are per
  // future, not per handle.
  api.reset();
  // Only the handles on the threads still held the future.
  EXPECT_EQ(log_.size(), 1u);
  for (int t = 0; t < kThreads; ++t) api_gone.Post();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(invalid.load(), kThreads);
}

TEST(ApiIdentifierTest, FormatsPrefixAddressAndCounter) {
  // Only the address of this variable matters; its value is not used.
  int object = 0;
  std::string first = CreateApiIdentifier("Auth", &object);
  std::string second = CreateApiIdentifier("Auth", &object);
  std::smatch a, b;
  // The address is padded to 16 lowercase hex digits, followed by an underscore and the counter.
  std::regex pattern("Auth0x([0-9a-f]{16})_(\\d+)");
  ASSERT_TRUE(std::regex_match(first, a, pattern)) << first;
  ASSERT_TRUE(std::regex_match(second, b, pattern)) << second;
  EXPECT_EQ(std::stoull(a[1].str(), nullptr, 16), reinterpret_cast<std::uintptr_t>(&object));
  // The object is the same in both calls, so the counter alone keeps the identifiers apart.
  EXPECT_EQ(std::stoi(b[2].str()), std::stoi(a[2].str()) + 1);
}

TEST(StaticFutureDataTest, OneBackingPerKeyUntilDestroyed) {
  static const char kKey[] = "Auth-Credentials";
  ReferenceCountedFutureImpl* api = StaticFutureData::Get(kKey, 2);
  ASSERT_NE(api, nullptr);
  // The size is not part of the key: asking again with 5 returns the existing backing that was
  // made with 2.
  EXPECT_EQ(StaticFutureData::Get(kKey, 5), api);
  auto handle = api->Alloc<int>(1);
  api->Complete(handle, 0, "");
  // Dropped before Destroy so that no handle outlives its backing. The last-result slot keeps the
  // completed future readable.
  handle = {};
  EXPECT_EQ(api->LastResult(1).status(), kFutureStatusComplete);
  StaticFutureData::Destroy(kKey);
  StaticFutureData::Destroy(kKey);  // unknown key: nothing
  // The new backing may land on the old address, so the test compares contents, not pointers: slot
  // 1 is empty again.
  ReferenceCountedFutureImpl* fresh = StaticFutureData::Get(kKey, 2);
  EXPECT_EQ(fresh->LastResult(1).status(), kFutureStatusInvalid);
  // The backings are shared by the whole process, so this one is removed to leave nothing behind
  // for other tests.
  StaticFutureData::Destroy(kKey);
}

}  // namespace
}  // namespace nimbus
