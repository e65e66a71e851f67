// The real-browser test's system browser: the harness as a child process.
#include "tests/browser/headless_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Runs the harness as a child process and gathers what it prints. Open starts it for the first
// address and hands its pid and the read end of a pipe to a reader thread running Collect, which
// reaps the child and publishes the result that Await blocks for. The mutex covers the state
// shared by callers, reader and destructor. A pidfd tells the reader that the child ended, and an
// eventfd carries the destructor's request to stop.
extern char** environ;

namespace velmora::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxOutput = 64 * 1024;
// The harness's own bound; the reader's is a grace longer, Await's callers' longer still.
constexpr int kHarnessTimeoutMs = 60000;
constexpr auto kGrace = std::chrono::seconds(5);

// Through the pidfd: never a process that took over a reaped harness's number.
void Signal(int process, int signal) { syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0); }

}  // namespace

HeadlessBrowser::HeadlessBrowser(std::vector<std::string> choice) : choice_(std::move(choice)) {}

HeadlessBrowser::~HeadlessBrowser() {
  std::thread reader;
  {
    // The reader is moved out under the lock but joined after it is released: Collect takes the
    // same mutex to store its result, so joining while holding it would deadlock.
    std::lock_guard lock(mutex_);
    if (wake_ >= 0) {
      const std::uint64_t one = 1;
      (void)!write(wake_, &one, sizeof one);
    }
    reader = std::move(reader_);
  }
  if (reader.joinable()) reader.join();
  // Closed after the join, because the reader polls and signals through these descriptors until it
  // returns.
  if (process_ >= 0) close(process_);
  if (wake_ >= 0) close(wake_);
}

bool HeadlessBrowser::Open(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  if (opened_.size() > 1) return true;  // the first page's play is the test's
  std::vector<std::string> args = {VELMORA_NODE,
                                   VELMORA_BROWSER_HARNESS,
                                   std::string("--chromium=") + VELMORA_CHROMIUM,
                                   std::string("--modules=") + VELMORA_BROWSER_MODULES,
                                   "--timeout-ms=" + std::to_string(kHarnessTimeoutMs),
                                   url};
  args.insert(args.end(), choice_.begin(), choice_.end());
  // The pointers refer into the strings of args, so args must be complete before this loop and
  // stay unchanged until the spawn.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    run_.error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on standard output does not inherit close-on-exec, so it survives into the
  // harness while both original pipe ends close there.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go, or the reader would never see end of file.
  close(pipe_fds[1]);
  // posix_spawn returns the error number itself instead of setting errno.
  if (spawned != 0) {
    close(pipe_fds[0]);
    run_.error = std::string("cannot start ") + VELMORA_NODE + ": " + std::strerror(spawned);
    return false;
  }
  process_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  wake_ = eventfd(0, EFD_CLOEXEC);
  if (process_ < 0 || wake_ < 0) {
    run_.error = std::string("cannot watch the harness: ") + std::strerror(errno);
    kill(pid, SIGKILL);  // not reaped yet: the number is still the harness's
    waitpid(pid, nullptr, 0);
    close(pipe_fds[0]);
    return false;
  }
  reader_ = std::thread(&HeadlessBrowser::Collect, this, pid, pipe_fds[0]);
  return true;
}

// Reads the harness's output until it ended, then reaps it. One that outlives its own bound (or
// the destructor's stop) by the grace gets SIGTERM, and SIGKILL a grace after that.
void HeadlessBrowser::Collect(int pid, int output) {
  int process = -1;
  int wake = -1;
  {
    std::lock_guard lock(mutex_);
    process = process_;
    wake = wake_;
  }
  std::string text;
  // An undisturbed run gets 60 s + 5 s = 65 s before SIGTERM, SIGKILL follows at 70 s, and the
  // loop gives up at 75 s.
  auto deadline = Clock::now() + std::chrono::milliseconds(kHarnessTimeoutMs) + kGrace;
  bool exited = false;
  bool eof = false;
  int signals = 0;
  // Both ends are awaited: output may still sit in the pipe after the exit, and a descendant may
  // hold the pipe open after the harness is gone.
  while (!exited || !eof) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      if (signals == 2) break;  // SIGKILL sent a grace ago: the pidfd must have fired
      Signal(process, signals++ == 0 ? SIGTERM : SIGKILL);
      deadline = Clock::now() + kGrace;
      continue;
    }
    // poll skips negative descriptors. A finished source stays ready for good, so leaving it in
    // would make the loop spin.
    pollfd fds[3] = {{eof ? -1 : output, POLLIN, 0}, {exited ? -1 : process, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = poll(fds, 3, static_cast<int>(std::min<long long>(left, 60000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (fds[2].revents != 0) {
      std::uint64_t count = 0;
      (void)!read(wake, &count, sizeof count);
      // A stop request arriving after SIGTERM was sent leaves the running deadline alone, so it
      // cannot put off the SIGKILL.
      if (signals == 0) {
        Signal(process, SIGTERM);
        signals = 1;
        deadline = Clock::now() + kGrace;
      }
    }
    if (fds[1].revents != 0) exited = true;
    if (fds[0].revents != 0) {
      char buffer[4096];
      const ssize_t got = read(output, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // Past the cap the data is still read but thrown away, so a talkative harness does not
        // block on a full pipe. With 65,000 bytes held and 4,096 read, 536 are kept.
        eof = true;
      } else if (text.size() < kMaxOutput) {
        text.append(buffer, std::min(static_cast<std::size_t>(got), kMaxOutput - text.size()));
      }
    }
  }
  close(output);
  int status = 0;
  // waitpid runs only once the pidfd reported the exit, so it cannot block here.
  const bool reaped = exited && waitpid(pid, &status, 0) == pid;
  std::lock_guard lock(mutex_);
  run_.ended = reaped;
  run_.exit_code = reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run_.output = std::move(text);
  if (!reaped) run_.error = "the harness did not end, even killed";
  changed_.notify_all();
}

HeadlessBrowser::Run HeadlessBrowser::Await(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // A failed start or an unreaped harness sets error, which ends the wait too; on a timeout the
  // caller gets a copy with ended still false.
  changed_.wait_for(lock, timeout, [&] { return opened_.empty() || run_.ended || !run_.error.empty(); });
  return run_;
}

std::vector<std::string> HeadlessBrowser::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace velmora::testing
