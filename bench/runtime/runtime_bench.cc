// Runtime benchmarks: the scheduler against a plain worker queue, and future completion
// with a callback against std::promise/std::future; prints the ratios.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "bench/support/last_run_ratios.h"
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

// The baseline: one worker thread draining a mutex + condition variable + deque queue.
class PlainWorker {
 public:
  PlainWorker() : thread_([this] { Loop(); }) {}
  ~PlainWorker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      if (stop_) return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

void BM_PlainWorkerImmediateTasks(benchmark::State& state) {
  const std::clock_t cpu_start = std::clock();
  for (auto _ : state) {
    PlainWorker worker;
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

// One future with one completion callback: allocate, register, complete, release.
void BM_FutureWithCallback(benchmark::State& state) {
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

// The baseline: a promise/future pair, value set and read.
void BM_StdPromiseFuture(benchmark::State& state) {
  long sum = 0;
  for (auto _ : state) {
    std::promise<int> promise;
    std::future<int> future = promise.get_future();
    promise.set_value(1);
    sum += future.get();
  }
  benchmark::DoNotOptimize(sum);
}

}  // namespace

BENCHMARK(BM_SchedulerImmediateTasks)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_PlainWorkerImmediateTasks)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_FutureWithCallback)->MinTime(0.5);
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
      "(goal <= 1.50x)\n",
      scheduler, scheduler_cpu);
  double future_cpu = reporter.CpuRatio("BM_FutureWithCallback", "BM_StdPromiseFuture");
  std::printf(
      "ratio future-with-callback/std::promise+std::future: %.2fx wall, %.2fx CPU "
      "(goal <= 1.00x)\n",
      future, future_cpu);
  benchmark::Shutdown();
  return 0;
}
