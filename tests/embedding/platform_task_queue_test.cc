// Tests of PlatformTaskQueue: one wake-up per batch, order per thread, at once on the platform
// thread, nothing run once closed. The wake-up target is a message-only window of the test.
#include "embedding/platform_task_queue.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace tessera {
namespace {

// Exercises the queue with a real window as its wake-up target. The fixture's thread creates the
// window and so plays the platform thread; other threads post work, and Pump dispatches the
// wake-up to Proc, which counts it and drains the queue. Nothing is dispatched between pumps, so a
// test can look at work while it is still queued.
constexpr UINT kWake = WM_APP + 0x40;
constexpr wchar_t kClass[] = L"VelmoraTaskQueueTest";

// The queue, the window that drains it and a count of the wake-ups it got.
class PlatformTaskQueueTest : public ::testing::Test {
 protected:
  PlatformTaskQueueTest() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &Proc;
    window_class.lpszClassName = kClass;
    RegisterClassW(&window_class);
    window_ = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // Messages sent during creation arrive before this pointer is set; Proc passes those to the
    // default handler.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    queue_.SetWakeTarget(window_, kWake);
    Pump();  // nothing left over from earlier tests
    wakes_ = 0;
  }
  ~PlatformTaskQueueTest() override {
    // Closed while its wake-up window still exists. The window must be gone before the class can
    // be unregistered, and the next test registers the same name again.
    queue_.Close();
    DestroyWindow(window_);
    UnregisterClassW(kClass, nullptr);
  }

  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<PlatformTaskQueueTest*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message != kWake || self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    ++self->wakes_;
    self->queue_.Drain();
    return 0;
  }

  // Dispatches what is queued for this thread now.
  static void Pump() {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }

  HWND window_ = nullptr;
  PlatformTaskQueue queue_;
  int wakes_ = 0;
};

TEST_F(PlatformTaskQueueTest, WorkFromOtherThreadsRunsHereInOrderAfterOneWakeUp) {
  // 4 x 3000 = 12,000 tasks, so a queue that posted one message per task would lose some.
  constexpr int kPerThread = 3000;  // together beyond Windows' 10,000-message quota
  std::vector<std::pair<int, int>> ran;  // (thread, index), appended on this thread only
  const std::thread::id here = std::this_thread::get_id();
  bool all_here = true;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // t and i are copied because the task runs after the loop, and its thread, have ended.
        queue_.Post([&, t, i] {
          all_here = all_here && std::this_thread::get_id() == here;
          ran.emplace_back(t, i);
        });
      }
    });
  }
  // Joining before the pump puts all the posts into a single batch.
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(ran.empty()) << "handing over never runs the work on the calling thread";
  EXPECT_FALSE(queue_.IsIdleOnPlatformThread());
  Pump();
  EXPECT_EQ(wakes_, 1) << "one wake-up for the whole batch";
  ASSERT_EQ(ran.size(), 4u * kPerThread);
  EXPECT_TRUE(all_here);
  std::vector<int> next(4, 0);
  // Each thread's indices must count up 0, 1, 2 and so on; how the threads interleave is left
  // open.
  for (const auto& [t, i] : ran) EXPECT_EQ(i, next[t]++) << "thread " << t;
  EXPECT_TRUE(queue_.IsIdleOnPlatformThread());

  std::thread([&] { queue_.Post([&] { ran.emplace_back(9, 0); }); }).join();
  Pump();
  EXPECT_EQ(wakes_, 2) << "the next batch gets its own wake-up";
  EXPECT_EQ(ran.back(), std::make_pair(9, 0));
}

TEST_F(PlatformTaskQueueTest, OnThePlatformThreadWorkRunsAtOnceBehindWhatIsQueued) {
  std::vector<int> ran;
  queue_.Post([&] { ran.push_back(1); });
  EXPECT_EQ(ran, std::vector<int>{1}) << "nothing queued: at once";
  // Starts true, so the check below passes only if the other thread really got false.
  bool idle_elsewhere = true;
  std::thread([&] { idle_elsewhere = queue_.IsIdleOnPlatformThread(); }).join();
  EXPECT_FALSE(idle_elsewhere) << "never idle off the platform thread";
  // Task 2 stays queued because this thread dispatches nothing until the pump; posting task 3 from
  // here must therefore run 2 first.
  std::thread([&] { queue_.Post([&] { ran.push_back(2); }); }).join();
  queue_.Post([&] { ran.push_back(3); });
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3})) << "the queued work first";
  Pump();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3})) << "the late wake-up finds nothing";
}

TEST_F(PlatformTaskQueueTest, ClosedQueueDropsQueuedAndLaterWorkUnrun) {
  // The count shows whether a task still exists: each stored closure holds a copy, so 1 means that
  // only this variable is left.
  auto alive = std::make_shared<int>(0);
  int runs = 0;
  std::thread([&] { queue_.Post([&runs, alive] { ++runs; }); }).join();
  queue_.Close();
  EXPECT_EQ(alive.use_count(), 1) << "queued work destroyed at the close";
  std::thread([&] { queue_.Post([&runs, alive] { ++runs; }); }).join();
  // The platform thread would otherwise run this at once, so the closed state has to win over that
  // shortcut as well.
  queue_.Post([&runs, alive] { ++runs; });
  EXPECT_EQ(alive.use_count(), 1);
  // A wake-up posted before the close may still be dispatched here, and draining must then run
  // nothing.
  Pump();
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace tessera
