// Runtime benchmarks: the scheduler against a plain worker queue, future completion with
// a callback against a minimal future, and what an idle repeat costs; prints the ratios.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/last_run_ratios.h"
#include "bench/support/plain_worker.h"
#include "nimbus/future/reference_counted_future_impl.h"
#include "nimbus/sched/scheduler.h"
#include "nimbus/sched/semaphore.h"

namespace {

constexpr int kTasks = 100000;

// CPU time of the whole process (both threads) per iteration, in ms: on a shared,
// loaded machine wall time mostly measures waiting for a core.
void SetProcessCpuCounter(benchmark::State& state, std::clock_t cpu_start) {
  double ms = 1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  state.counters["process_cpu_ms"] =
      benchmark::Counter(ms / static_cast<double>(state.iterations()));
}

// 100,000 immediate tasks scheduled and run to the last one, worker start included.
void BM_SchedulerImmediateTasks(benchmark::State& state) {
  const std::clock_t cpu_start = std::clock();
  for (auto _ : state) {
    nimbus::Scheduler scheduler;
    nimbus::Semaphore done(0);
    int counter = 0;  // touched by the worker only
    for (int i = 0; i < kTasks; ++i) {
      scheduler.Schedule([&counter, &done] {
        if (++counter == kTasks) done.Post();
      });
    }
    done.Wait();
    benchmark::DoNotOptimize(counter);
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
  SetProcessCpuCounter(state, cpu_start);
}

void BM_PlainWorkerImmediateTasks(benchmark::State& state) {
  const std::clock_t cpu_start = std::clock();
  for (auto _ : state) {
    velmora::bench::PlainWorker worker;
    nimbus::Semaphore done(0);
    int counter = 0;
    for (int i = 0; i < kTasks; ++i) {
      worker.Post([&counter, &done] {
        if (++counter == kTasks) done.Post();
      });
    }
    done.Wait();
    benchmark::DoNotOptimize(counter);
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
  SetProcessCpuCounter(state, cpu_start);
}

// Futures are completed and read across threads, so they are measured as in a process
// that has started a thread, whatever ran before: until then libstdc++ counts
// shared_ptr references (the minimal future's) without atomic instructions.
void StartAThreadOnce() {
  static const bool started = [] {
    std::thread([] {}).join();
    return true;
  }();
  benchmark::DoNotOptimize(started);
}

// One future with one completion callback: allocate, register, complete, release.
void BM_FutureWithCallback(benchmark::State& state) {
  StartAThreadOnce();
  nimbus::ReferenceCountedFutureImpl api(1);
  long sum = 0;
  for (auto _ : state) {
    auto handle = api.Alloc<int>(0);
    nimbus::Future<int> future = api.MakeFuture(handle);
    future.OnCompletion([&sum](const nimbus::Future<int>& done) { sum += *done.result(); });
    api.CompleteWithResult(handle, 0, nullptr, 1);
  }
  benchmark::DoNotOptimize(sum);
}

// The baseline: the smallest correct future with what the loop above uses. One shared
// state per future (mutex, completion flag, error and message, result, callback list),
// allocated by the completer; a callback registered from any thread (run at once when
// already complete); completed once by the completer, which runs the callbacks on its own
// thread without the lock, each with the completed future; released by both sides.
namespace minimal {

template <typename T>
class Future;

template <typename T>
struct SharedState {
  std::mutex mutex;
  bool complete = false;  // guarded by mutex; the fields below are final once true
  int error = 0;
  std::string error_message;
  T result{};
  std::vector<std::function<void(const Future<T>&)>> callbacks;  // guarded by mutex
};

template <typename T>
class Future {
 public:
  explicit Future(std::shared_ptr<SharedState<T>> state) : state_(std::move(state)) {}

  // The result, or null unless complete.
  const T* result() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->complete ? &state_->result : nullptr;
  }

  template <typename F>
  void OnCompletion(F&& callback) const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (!state_->complete) {
      state_->callbacks.emplace_back(std::forward<F>(callback));
      return;
    }
    lock.unlock();
    callback(*this);
  }

 private:
  std::shared_ptr<SharedState<T>> state_;
};

template <typename T>
class Promise {
 public:
  Promise() : state_(std::make_shared<SharedState<T>>()) {}

  Future<T> future() const { return Future<T>(state_); }

  // The first completion stands; later ones are ignored.
  void Complete(int error, const char* error_message, const T& result) {
    std::vector<std::function<void(const Future<T>&)>> callbacks;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->complete) return;
      state_->error = error;
      state_->error_message = error_message != nullptr ? error_message : "";
      state_->result = result;
      state_->complete = true;
      callbacks.swap(state_->callbacks);
    }
    if (callbacks.empty()) return;
    const Future<T> done(state_);
    for (auto& callback : callbacks) callback(done);
  }

 private:
  std::shared_ptr<SharedState<T>> state_;
};

}  // namespace minimal

void BM_MinimalFuture(benchmark::State& state) {
  StartAThreadOnce();
  long sum = 0;
  for (auto _ : state) {
    minimal::Promise<int> promise;
    minimal::Future<int> future = promise.future();
    future.OnCompletion([&sum](const minimal::Future<int>& done) { sum += *done.result(); });
    promise.Complete(0, nullptr, 1);
  }
  benchmark::DoNotOptimize(sum);
}

// Information only: a promise/future pair, value set and read (its cost differs widely
// between machines of the same kind).
void BM_StdPromiseFuture(benchmark::State& state) {
  StartAThreadOnce();
  long sum = 0;
  for (auto _ : state) {
    std::promise<int> promise;
    std::future<int> future = promise.get_future();
    promise.set_value(1);
    sum += future.get();
  }
  benchmark::DoNotOptimize(sum);
}

constexpr int kRepeatSeconds = 5;

// The share of one core this process used since `cpu_start`, over kRepeatSeconds.
double CpuShareSince(std::clock_t cpu_start) {
  return 100.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC / kRepeatSeconds;
}

// The share of one core the process uses while a trivial request repeats every 1 ms for
// 5 s: what a waiting desktop app pays for its timers.
double RepeatCpuShare() {
  nimbus::Scheduler scheduler;
  const std::clock_t cpu_start = std::clock();
  nimbus::RequestHandle repeat = scheduler.Schedule([] {}, 1, 1);
  nimbus::Semaphore never(0);
  never.TimedWait(kRepeatSeconds * 1000);
  repeat.Cancel();
  return CpuShareSince(cpu_start);
}

// The baseline: a bare thread waking every 1 ms from a timed condition-variable wait,
// what any timer of this period costs on the machine.
double BareTimedWaitCpuShare() {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  const std::clock_t cpu_start = std::clock();
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(mutex);
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      next += std::chrono::milliseconds(1);
      wake.wait_until(lock, next);
    }
  });
  nimbus::Semaphore never(0);
  never.TimedWait(kRepeatSeconds * 1000);
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  wake.notify_one();
  waiter.join();
  return CpuShareSince(cpu_start);
}

}  // namespace

BENCHMARK(BM_SchedulerImmediateTasks)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_PlainWorkerImmediateTasks)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_FutureWithCallback)->MinTime(0.5);
BENCHMARK(BM_MinimalFuture)->MinTime(0.5);
BENCHMARK(BM_StdPromiseFuture)->MinTime(0.5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  velmora::bench::LastRunRatios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double scheduler = reporter.Ratio("BM_SchedulerImmediateTasks", "BM_PlainWorkerImmediateTasks");
  double scheduler_cpu =
      reporter.CpuRatio("BM_SchedulerImmediateTasks", "BM_PlainWorkerImmediateTasks");
  double future = reporter.Ratio("BM_FutureWithCallback", "BM_StdPromiseFuture");
  std::printf(
      "ratio scheduler/plain-worker (100,000 immediate tasks): %.2fx wall, %.2fx process CPU "
      "(goal <= 2.00x)\n",
      scheduler, scheduler_cpu);
  double future_minimal = reporter.Ratio("BM_FutureWithCallback", "BM_MinimalFuture");
  double future_minimal_cpu = reporter.CpuRatio("BM_FutureWithCallback", "BM_MinimalFuture");
  std::printf(
      "ratio future-with-callback/minimal future: %.2fx wall, %.2fx CPU (goal <= 1.50x)\n",
      future_minimal, future_minimal_cpu);
  double future_cpu = reporter.CpuRatio("BM_FutureWithCallback", "BM_StdPromiseFuture");
  std::printf(
      "ratio future-with-callback/std::promise+std::future: %.2fx wall, %.2fx CPU "
      "(information: std::promise varies widely between machines)\n",
      future, future_cpu);
  const double repeat_share = RepeatCpuShare();
  const double bare_share = BareTimedWaitCpuShare();
  std::printf(
      "CPU of a 1 ms trivial repeat over %d s: %.2f%% of a core (goal <= 1%%); a bare 1 ms "
      "timed wait: %.2f%%, ratio %.2fx\n",
      kRepeatSeconds, repeat_share, bare_share, repeat_share / bare_share);
  benchmark::Shutdown();
  return 0;
}
