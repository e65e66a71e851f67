// The system browser of the real-browser test: headless Chromium, driven by the harness
// provider_page.mjs, run as a child process for the page the app opens.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

class HeadlessBrowser {
 public:
  struct Run {
    bool ended = false;   // false: not started, or still running at Await's bound
    int exit_code = -1;   // the harness's; -1 when it ended by a signal
    std::string output;   // its standard output: the loopback page's text (at most 64 KiB)
    std::string error;    // why it could not start
  };

  // `choice`: the harness's arguments after the page address, e.g. {"account", "ada@example.com"}.
  explicit HeadlessBrowser(std::vector<std::string> choice);
  // Ends a harness still running (SIGTERM, which closes its browser and removes its profile;
  // SIGKILL after a grace) and waits for it.
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  // The opener: records `url` and, the first time, starts the harness with it (argv only, no
  // shell). Returns at once, true when the harness started, as the system's shell does. Any
  // thread.
  bool Open(const std::string& url);

  // Waits up to `timeout` for the harness to end; at once when no page was opened. Any thread.
  Run Await(std::chrono::milliseconds timeout);
  // Every address opened so far.
  std::vector<std::string> opened() const;

 private:
  void Collect(int pid, int output);

  const std::vector<std::string> choice_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> opened_;  // guarded by mutex_
  Run run_;                          // guarded by mutex_
  int process_ = -1;                 // guarded by mutex_; a pidfd of the harness, closed last
  int wake_ = -1;                    // guarded by mutex_; an eventfd: the destructor stops the reader
  std::thread reader_;               // guarded by mutex_
};

}  // namespace velmora::testing
