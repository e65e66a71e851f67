// A second process for tests, on Linux: posix_spawn of /proc/self/exe.
#include "tests/support/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

// Runs the test binary itself a second time, limited to a gtest filter, and follows that child
// until it is reaped. Start builds the environment and arguments and spawns; Ended polls and Wait
// blocks. Both record the result in ended_ and exit_code_, so waitpid is not called again once the
// child is gone.
extern char** environ;

namespace velmora::testing {
namespace {

std::string VariableName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

struct ChildProcess::Native {
  pid_t pid = -1;
};

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& test_filter,
                                                  const std::vector<std::string>& environment) {
  std::vector<std::string> entries = environment;
  // The caller's entries win over inherited ones: with "A=1" passed in, an inherited "A=2" is left
  // out.
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& own : environment) replaced = replaced || VariableName(own) == VariableName(*e);
    if (!replaced) entries.emplace_back(*e);
  }
  std::vector<char*> envp;
  // These pointers refer into the strings of entries, so entries must not change from here until
  // the spawn.
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test_filter;
  char* argv[] = {exe.data(), filter.data(), nullptr};
  auto native = std::make_unique<Native>();
  if (::posix_spawn(&native->pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(native)));
}

bool ChildProcess::Ended() {
  if (ended_) return true;
  int status = 0;
  const pid_t done = ::waitpid(native_->pid, &status, WNOHANG);
  if (done == 0) return false;
  ended_ = true;
  // A child ended by a signal has no exit status and reports -1, as does a failed waitpid.
  exit_code_ = done == native_->pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

int ChildProcess::Wait() {
  while (!ended_) {
    int status = 0;
    const pid_t done = ::waitpid(native_->pid, &status, 0);
    if (done < 0 && errno == EINTR) continue;
    ended_ = true;
    exit_code_ = done == native_->pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return exit_code_;
}

ChildProcess::~ChildProcess() {
  // The kill only requests the end; the Wait that follows reaps the child so that no zombie
  // remains.
  if (!Ended()) ::kill(native_->pid, SIGKILL);
  Wait();
}

}  // namespace velmora::testing
