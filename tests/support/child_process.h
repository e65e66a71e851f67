// A second process for tests: this test program run again with one test selected.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

// Owns a running child. Destroying it ends the child if it is still running (so a failed
// test leaves nothing behind) and waits for it. Used from one thread.
class ChildProcess {
 public:
  // Runs this program with "--gtest_filter=<test_filter>" and the environment of this
  // process plus `environment` ("NAME=value" entries, which replace variables of the same
  // name). Null when the process cannot be started. Does not block.
  static std::unique_ptr<ChildProcess> Start(const std::string& test_filter,
                                             const std::vector<std::string>& environment);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // True once the child has ended. Never blocks.
  bool Ended();
  // Blocks until the child ends; its exit code, or -1 when that cannot be told (on Linux:
  // ended by a signal).
  int Wait();

 private:
  struct Native;
  explicit ChildProcess(std::unique_ptr<Native> native);

  std::unique_ptr<Native> native_;
  bool ended_ = false;
  int exit_code_ = -1;
};

}  // namespace velmora::testing
