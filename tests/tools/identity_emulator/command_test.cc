// The identity-emulator command: first output line, serving, quiet logs, clean exit on signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/tools/identity_emulator/emulator_test_client.h"

extern char** environ;

namespace velmora::emulator::testing {
namespace {

using nlohmann::json;

// The command as a child process with its standard output and error on pipes.
class Command {
 public:
  explicit Command(std::vector<std::string> args) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    args.insert(args.begin(), IDENTITY_EMULATOR_PATH);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Command() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  // Reads standard output up to the first line break (blocks until it comes or EOF).
  std::string FirstLine() {
    std::string line;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  // Sends `signal`, waits for the exit; returns the exit status (-1 unless a normal exit).
  int StopWith(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Everything on standard error (after the process has ended).
  std::string Errors() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(err_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

int PortOf(const std::string& line) {
  const std::size_t colon = line.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
}

TEST(CommandTest, ServesAndStopsCleanlyOnEitherSignal) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Command command({"--port", "0", "--project", "demo"});
    const std::string line = command.FirstLine();
    ASSERT_EQ(line.rfind("identity-emulator listening on http://127.0.0.1:", 0), 0u) << line;
    const int port = PortOf(line);
    ASSERT_GT(port, 0);

    const HttpReply created = CallEndpoint(port, "signupNewUser",
                                           {{"email", "cmd@example.com"}, {"password", "pa55word!"}});
    ASSERT_EQ(created.status, 200) << created.raw;
    EXPECT_EQ(JwtClaims(created.body["idToken"])["aud"], "demo");
    const HttpReply refreshed = CallEndpoint(
        port, "token", {{"grantType", "refresh_token"}, {"refreshToken", created.body["refreshToken"]}});
    ASSERT_EQ(refreshed.status, 200);

    EXPECT_EQ(command.StopWith(signal), 0);
    const std::string log = command.Errors();
    EXPECT_NE(log.find("signupNewUser -> 200"), std::string::npos) << log;
    for (const std::string& secret : {std::string("pa55word!"), created.body["idToken"].get<std::string>(),
                                     created.body["refreshToken"].get<std::string>(),
                                     refreshed.body["id_token"].get<std::string>(), std::string("test-key")}) {
      EXPECT_EQ(log.find(secret), std::string::npos);
    }
  }
}

TEST(CommandTest, BadArgumentsAndBusyPortFail) {
  {
    Command command({"--port", "seventy"});
    EXPECT_EQ(command.StopWith(0), 2);
  }
  Command first({"--port", "0"});
  const int port = PortOf(first.FirstLine());
  ASSERT_GT(port, 0);
  Command second({"--port", std::to_string(port)});
  EXPECT_EQ(second.StopWith(0), 1);
  EXPECT_NE(second.Errors().find("cannot bind"), std::string::npos);
}

// Tests listen on loopback only: the other address is one no interface has
// (TEST-NET-1), so the warning shows and the bind then fails.
TEST(CommandTest, WarnsWhenServingBeyondLoopback) {
  {
    Command command({"--host", "192.0.2.1", "--port", "0"});
    EXPECT_EQ(command.StopWith(0), 1);
    EXPECT_NE(command.Errors().find("warning: 192.0.2.1 is not a loopback address"), std::string::npos);
  }
  Command command({"--host", "127.0.0.1", "--port", "0", "--quiet"});
  ASSERT_NE(command.FirstLine(), "");
  EXPECT_EQ(command.StopWith(SIGTERM), 0);
  EXPECT_EQ(command.Errors().find("warning"), std::string::npos);
}

}  // namespace
}  // namespace velmora::emulator::testing
