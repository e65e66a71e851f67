// Tests for Scheduler: order, delays, repeats, cancellation and shutdown.
#include "nimbus/sched/scheduler.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nimbus/sched/semaphore.h"

namespace nimbus {
namespace {

std::uint64_t TickMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Collects run markers from the worker thread.
class Recorder {
 public:
  void Add(int marker) {
    std::lock_guard<std::mutex> lock(mutex_);
    markers_.push_back(marker);
  }
  std::vector<int> Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return markers_;
  }

 private:
  std::mutex mutex_;
  std::vector<int> markers_;
};

// Holds the worker inside a callback until Open(), so later requests queue up.
class Gate {
 public:
  void Block(Scheduler& scheduler) {
    scheduler.Schedule([this] {
      entered_.Post();
      open_.Wait();
    });
    entered_.Wait();
  }
  void Open() { open_.Post(); }

 private:
  Semaphore entered_{0};
  Semaphore open_{0};
};

TEST(SchedulerTest, ImmediateRequestsRunInSchedulingOrderOnTheWorker) {
  Scheduler scheduler;
  Recorder recorder;
  Semaphore done(0);
  Gate gate;
  gate.Block(scheduler);
  std::thread::id worker_id;
  for (int i = 0; i < 50; ++i) scheduler.Schedule([&recorder, i] { recorder.Add(i); });
  scheduler.Schedule([&] {
    worker_id = std::this_thread::get_id();
    done.Post();
  });
  gate.Open();
  done.Wait();
  std::vector<int> expected;
  for (int i = 0; i < 50; ++i) expected.push_back(i);
  EXPECT_EQ(recorder.Get(), expected);
  EXPECT_NE(worker_id, std::this_thread::get_id());
}

TEST(SchedulerTest, DelayedRequestsRunInDueTimeOrder) {
  // Delays far apart, so scheduling jitter cannot reorder them; ties keep their order.
  struct Case {
    int marker;
    ScheduleTime delay_ms;
  };
  const Case cases[] = {{0, 300}, {1, 100}, {2, 200}, {3, 0}, {4, 100}, {5, 0}};
  Scheduler scheduler;
  Recorder recorder;
  Semaphore done(0);
  for (const Case& c : cases) {
    scheduler.Schedule([&recorder, &done, c] {
      recorder.Add(c.marker);
      if (c.marker == 0) done.Post();
    }, c.delay_ms);
  }
  done.Wait();
  EXPECT_EQ(recorder.Get(), (std::vector<int>{3, 5, 1, 4, 2, 0}));
}

TEST(SchedulerTest, RepeatingRequestRunsUntilCancelled) {
  Scheduler scheduler;
  Semaphore fifth_run(0);
  std::mutex mutex;
  int runs = 0;
  RequestHandle handle = scheduler.Schedule(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        if (++runs == 5) fifth_run.Post();
      },
      0, 1);
  fifth_run.Wait();
  EXPECT_TRUE(handle.IsTriggered());
  EXPECT_TRUE(handle.Cancel());  // waits for a run in progress
  int runs_at_cancel;
  {
    std::lock_guard<std::mutex> lock(mutex);
    runs_at_cancel = runs;
  }
  EXPECT_FALSE(handle.Cancel());
  EXPECT_TRUE(handle.IsCancelled());
  // A marker scheduled after the next repeat's due time has run: the repeat was dropped.
  Semaphore later(0);
  scheduler.Schedule([&later] { later.Post(); }, 20);
  later.Wait();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(runs, runs_at_cancel);
}

TEST(SchedulerTest, RepeatDueDuringALongRunPrecedesLaterImmediateRequests) {
  // The repeat is timed from the start of its run, so its next run is due before an
  // immediate request scheduled well after that start, and runs first.
  Scheduler scheduler;
  Recorder recorder;
  Semaphore started(0), go(0), done(0);
  int runs = 0;
  RequestHandle repeating = scheduler.Schedule(
      [&] {
        recorder.Add(++runs);
        if (runs == 1) {
          started.Post();
          go.Wait();
        }
      },
      0, 1);
  started.Wait();
  // Let the clock pass the repeat's next due time (a clock condition, not a sleep).
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(5)) {
    std::this_thread::yield();
  }
  scheduler.Schedule([&] {
    recorder.Add(100);
    done.Post();
  });
  go.Post();
  done.Wait();
  repeating.Cancel();
  std::vector<int> order = recorder.Get();
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], 1);
  EXPECT_EQ(order[1], 2);  // the repeat, before the later immediate request
}

TEST(SchedulerTest, CallbackMayCancelItsOwnRepeatingRequest) {
  Scheduler scheduler;
  Gate gate;
  gate.Block(scheduler);
  Semaphore done(0);
  int runs = 0;
  RequestHandle handle;
  bool cancelled_inside = false;
  handle = scheduler.Schedule(
      [&] {
        if (++runs == 3) {
          cancelled_inside = handle.Cancel();
          done.Post();
        }
      },
      0, 1);
  gate.Open();
  done.Wait();
  scheduler.ShutdownWorker();
  EXPECT_TRUE(cancelled_inside);
  EXPECT_EQ(runs, 3);
}

TEST(SchedulerTest, CancelOneShotBeforeAndAfterItRuns) {
  Scheduler scheduler;
  Gate gate;
  gate.Block(scheduler);
  bool cancelled_ran = false;
  RequestHandle cancelled = scheduler.Schedule([&cancelled_ran] { cancelled_ran = true; });
  bool dropped_ran = false;
  // Cancelled, then its only handle let go: still never runs.
  scheduler.Schedule([&dropped_ran] { dropped_ran = true; }).Cancel();
  Semaphore ran(0);
  RequestHandle completed = scheduler.Schedule([&ran] { ran.Post(); });
  EXPECT_TRUE(cancelled.Cancel());
  EXPECT_FALSE(cancelled.Cancel());
  gate.Open();
  ran.Wait();
  EXPECT_FALSE(completed.Cancel());  // already ran
  EXPECT_TRUE(completed.IsTriggered());
  EXPECT_FALSE(completed.IsCancelled());
  scheduler.ShutdownWorker();
  EXPECT_FALSE(cancelled_ran);
  EXPECT_FALSE(dropped_ran);
  EXPECT_TRUE(cancelled.IsCancelled());
  EXPECT_FALSE(cancelled.IsTriggered());
  EXPECT_FALSE(RequestHandle().Cancel());
}

// Cancels racing the worker through a queued backlog: each request either ran or was
// cancelled, never both, and its handle says which. Spans several allocation blocks,
// with handles outliving the scheduler.
TEST(SchedulerTest, CancelRacingTheWorkerThroughABacklog) {
  constexpr int kRequests = 200;
  std::vector<RequestHandle> handles;
  std::vector<char> ran(kRequests, 0);  // each written by the worker only
  std::vector<char> cancelled(kRequests, 0);
  {
    Scheduler scheduler;
    Gate gate;
    gate.Block(scheduler);
    for (int i = 0; i < kRequests; ++i) {
      handles.push_back(scheduler.Schedule([&ran, i] { ran[i] = 1; }));
    }
    // A quarter surely before the worker gets to them, another quarter racing it.
    for (int i = 3; i < kRequests; i += 4) cancelled[i] = handles[i].Cancel();
    gate.Open();
    for (int i = kRequests - 3; i >= 0; i -= 4) cancelled[i] = handles[i].Cancel();
    Semaphore done(0);
    scheduler.Schedule([&done] { done.Post(); });
    done.Wait();
  }
  for (int i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    if (i % 4 == 3) {
      EXPECT_TRUE(cancelled[i]);
    }
    EXPECT_NE(ran[i], cancelled[i]) << "ran and cancelled, or neither";
    EXPECT_EQ(handles[i].IsTriggered(), ran[i] != 0);
    EXPECT_EQ(handles[i].IsCancelled(), cancelled[i] != 0);
    EXPECT_FALSE(handles[i].Cancel());
  }
}

// A request's storage is reused for later requests once nothing refers to it: a kept
// handle (or a copy of it) still answers for its own request, never runs its callback
// again and never cancels a later request.
TEST(SchedulerTest, KeptHandlesKeepTheirRequestsThroughReuse) {
  constexpr int kRequests = 100;
  Scheduler scheduler;
  auto run_all = [&scheduler] {
    Semaphore done(0);
    scheduler.Schedule([&done] { done.Post(); });
    done.Wait();
  };
  Gate gate;
  gate.Block(scheduler);
  int ran_runs = 0, cancelled_runs = 0;
  RequestHandle ran = scheduler.Schedule([&ran_runs] { ++ran_runs; });
  RequestHandle cancelled = scheduler.Schedule([&cancelled_runs] { ++cancelled_runs; });
  EXPECT_TRUE(cancelled.Cancel());
  gate.Open();
  run_all();
  // Rounds of requests whose handles are let go of at once, so their storage is reused.
  std::vector<int> runs(kRequests, 0);  // written by the worker, read after run_all
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kRequests; ++i) scheduler.Schedule([&runs, i] { ++runs[i]; });
    run_all();
  }
  EXPECT_EQ(runs, std::vector<int>(kRequests, 3));
  EXPECT_EQ(ran_runs, 1);
  EXPECT_EQ(cancelled_runs, 0);
  RequestHandle copy = cancelled;
  for (RequestHandle* handle : {&cancelled, &copy}) {
    EXPECT_TRUE(handle->IsCancelled());
    EXPECT_FALSE(handle->IsTriggered());
  }
  EXPECT_TRUE(ran.IsTriggered());
  EXPECT_FALSE(ran.IsCancelled());
  // Old handles cancel nothing: a request scheduled now still runs.
  gate.Block(scheduler);
  Semaphore fresh_ran(0);
  RequestHandle fresh = scheduler.Schedule([&fresh_ran] { fresh_ran.Post(); });
  EXPECT_FALSE(cancelled.Cancel());
  EXPECT_FALSE(ran.Cancel());
  gate.Open();
  fresh_ran.Wait();
  EXPECT_TRUE(fresh.IsTriggered());
  EXPECT_FALSE(fresh.IsCancelled());
}

// Cancel and the queries from another thread wait for a callback that is running:
// a one-shot caught mid-run cannot be cancelled, and its effects are visible after.
TEST(SchedulerTest, CancelFromAnotherThreadWaitsForTheRunningCallback) {
  Scheduler scheduler;
  Semaphore entered(0), cancelling(0);
  bool finished = false;  // written by the callback, read after Cancel returns
  RequestHandle handle = scheduler.Schedule([&] {
    entered.Post();
    cancelling.Wait();
    // Keeps running a while (a clock condition, not a sleep), so Cancel finds it running.
    const std::uint64_t start = TickMs();
    while (TickMs() < start + 50) std::this_thread::yield();
    finished = true;
  });
  entered.Wait();
  std::thread canceller([&] {
    cancelling.Post();
    EXPECT_FALSE(handle.Cancel());
    EXPECT_TRUE(finished);
    EXPECT_TRUE(handle.IsTriggered());
  });
  canceller.join();
  EXPECT_FALSE(handle.IsCancelled());
}

// Requests scheduled from a callback while the worker drains a backlog run after the
// whole backlog, in their own order.
TEST(SchedulerTest, RequestsScheduledFromACallbackRunAfterTheBacklog) {
  Scheduler scheduler;
  Recorder recorder;
  Semaphore done(0);
  Gate gate;
  gate.Block(scheduler);
  scheduler.Schedule([&] {
    recorder.Add(0);
    scheduler.Schedule([&recorder] { recorder.Add(3); });
    scheduler.Schedule([&] {
      recorder.Add(4);
      done.Post();
    });
  });
  scheduler.Schedule([&recorder] { recorder.Add(1); });
  scheduler.Schedule([&recorder] { recorder.Add(2); });
  gate.Open();
  done.Wait();
  EXPECT_EQ(recorder.Get(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(SchedulerTest, DestructionDropsQueuedRequestsUnrun) {
  bool ran = false;
  std::weak_ptr<Callback> queued;
  RequestHandle handle;
  {
    Scheduler scheduler;
    auto callback = std::make_shared<CallbackStdFunction>([&ran] { ran = true; });
    queued = callback;
    handle = scheduler.Schedule(callback, 60 * 60 * 1000);
  }
  EXPECT_FALSE(ran);
  EXPECT_TRUE(queued.expired());  // freed with the scheduler
  EXPECT_FALSE(handle.IsTriggered());
}

TEST(SchedulerTest, ShutdownWhileACallbackRunsStopsAfterIt) {
  auto scheduler = std::make_unique<Scheduler>();
  Gate gate;
  gate.Block(*scheduler);
  int later_runs = 0;
  for (int i = 0; i < 100; ++i) scheduler->Schedule([&later_runs] { ++later_runs; });
  // Shut down from another thread while the worker is held: the join must end even
  // with a backlog of due requests behind the running one.
  std::thread stopper([&] { scheduler->ShutdownWorker(); });
  RequestHandle after = scheduler->Schedule([&later_runs] { ++later_runs; });
  gate.Open();
  stopper.join();
  scheduler.reset();
  EXPECT_FALSE(after.IsCancelled());
  // Once shut down, nothing new ever runs and the worker does not restart.
  Scheduler stopped;
  stopped.ShutdownWorker();
  RequestHandle never = stopped.Schedule([&later_runs] { ++later_runs; });
  EXPECT_FALSE(never.IsTriggered());
  stopped.ShutdownWorker();
}

TEST(SchedulerTest, CallbacksMayScheduleMoreWork) {
  Scheduler scheduler;
  Semaphore done(0);
  scheduler.Schedule([&] { scheduler.Schedule([&done] { done.Post(); }); });
  done.Wait();
}

// CPU time used by this process so far.
std::chrono::nanoseconds ProcessCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A request due centuries ahead (or at the largest delay) is waited for in
// bounded steps: the worker idles instead of spinning, later requests run, and
// destruction returns.
TEST(SchedulerTest, FarFutureDelaysLeaveTheWorkerIdle) {
  constexpr ScheduleTime kMarkerDelay = 200;
  for (ScheduleTime delay : {ScheduleTime{10'000'000'000'000}, std::numeric_limits<ScheduleTime>::max()}) {
    SCOPED_TRACE(delay);
    Scheduler scheduler;
    bool far_ran = false;
    RequestHandle far = scheduler.Schedule([&far_ran] { far_ran = true; }, delay);
    Semaphore done(0);
    scheduler.Schedule([&done] { done.Post(); });
    done.Wait();
    // While this thread blocks on a later marker, the worker only waits: the
    // process may use a fraction of that time on the CPU, not all of it.
    const std::chrono::nanoseconds cpu_before = ProcessCpuTime();
    scheduler.Schedule([&done] { done.Post(); }, kMarkerDelay);
    done.Wait();
    EXPECT_LT(ProcessCpuTime() - cpu_before, std::chrono::milliseconds(kMarkerDelay / 2));
    EXPECT_TRUE(far.Cancel());
    EXPECT_FALSE(far_ran);
  }
}

// A repeat is timed from the start of its own run, even when a slow callback
// taken in the same turn of the worker ran before it.
TEST(SchedulerTest, RepeatIsTimedFromItsOwnRunAfterASlowNeighbour) {
  constexpr ScheduleTime kRepeat = 300;
  constexpr std::uint64_t kSlow = 100;
  Scheduler scheduler;
  Gate gate;
  gate.Block(scheduler);
  std::uint64_t slow_end = 0;
  scheduler.Schedule([&slow_end] {
    // Work that takes a while (a clock condition, not a sleep).
    const std::uint64_t start = TickMs();
    while (TickMs() < start + kSlow) std::this_thread::yield();
    slow_end = TickMs();
  });
  Semaphore second_run(0);
  std::vector<std::uint64_t> runs;
  RequestHandle repeating = scheduler.Schedule(
      [&] {
        runs.push_back(TickMs());
        if (runs.size() == 2) second_run.Post();
      },
      0, kRepeat);
  gate.Open();  // both now run in one turn of the worker
  second_run.Wait();
  repeating.Cancel();
  scheduler.ShutdownWorker();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_GE(runs[1], slow_end + kRepeat);
}

// Queued requests are freed after the scheduler's lock is released: a capture
// whose destructor calls back into the scheduler must not deadlock it.
TEST(SchedulerTest, DestructionFreesQueuedCapturesOutsideItsLock) {
  struct SchedulesWhenFreed {
    SchedulesWhenFreed(Scheduler* scheduler, bool* freed) : scheduler(scheduler), freed(freed) {}
    Scheduler* scheduler;
    bool* freed;
    ~SchedulesWhenFreed() {
      scheduler->Schedule([] {});
      *freed = true;
    }
  };
  bool freed = false;
  auto scheduler = std::make_unique<Scheduler>();
  auto capture = std::make_shared<SchedulesWhenFreed>(scheduler.get(), &freed);
  scheduler->Schedule([capture] {}, 60 * 60 * 1000);
  capture.reset();
  EXPECT_FALSE(freed);
  scheduler.reset();
  EXPECT_TRUE(freed);
}

}  // namespace
}  // namespace nimbus
