// Runs a shell command for a test and keeps its exit code and combined output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace velmora::testing {

struct ProcessOutcome {
  int code = -1;  // -1 when the command could not start or did not exit normally
  std::string output;
};

// Blocks until `command` (run by /bin/sh) ends; its standard output is collected.
inline ProcessOutcome RunCommand(const std::string& command) {
  ProcessOutcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, n);
  const int status = pclose(pipe);
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace velmora::testing
