// Host start-up: velmora to its first frame, and to the first auth reply of a script, each as a
// ratio against a bare program that only starts the engine stand-in and shows one frame.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/round_medians.h"
#include "tools/identity_emulator/identity_emulator.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Process starts per program and round; with three rounds that makes 60 for each of the three
// programs.
constexpr int kRuns = 20;
constexpr int kRounds = 3;

// Both this and the port are filled in by main before the benchmarks run, since RunProcess builds
// the child's environment from them.
fs::path g_dir;
std::string g_port;

// Runs a program to its end in the scratch folder; false unless it exits with 0.
bool RunProcess(const std::vector<std::string>& args) {
  // This is the child's whole environment; nothing is inherited from the caller. Home and data
  // folders point into the scratch folder, and the auth client is sent to the emulator's port.
  std::vector<std::string> env_text = {"HOME=" + g_dir.string(), "XDG_DATA_HOME=" + (g_dir / "data").string(),
                                       "USE_AUTH_EMULATOR=1", "AUTH_EMULATOR_PORT=" + g_port};
  std::vector<char*> env;
  // The array holds pointers into env_text, so that vector must not change until the spawn is
  // done. The null added afterwards marks the end of the list.
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  // posix_spawn takes non-const char pointers, so they are taken from a local copy and not from
  // the const arguments.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's standard output, and below its error output, to /dev/null, so terminal speed
  // stays out of the timing.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // argv[0] is used as a path, without a search through PATH. Failure comes back as a nonzero
  // return value, and then there is no child to wait for.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  // Blocks until the child ends, so the measured time covers its whole life, and collects it so
  // that no zombie is left behind. A child killed by a signal fails the WIFEXITED test below.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Process(benchmark::State& state, std::vector<std::string> args) {
  for (auto _ : state) {
    if (!RunProcess(args)) {
      state.SkipWithError("the program failed");
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The process id keeps two benchmarks running at the same time out of each other's folder.
  g_dir = fs::temp_directory_path() / ("velmora_bench_host_" + std::to_string(getpid()));
  fs::create_directories(g_dir / "data");
  velmora::emulator::EmulatorOptions options;
  velmora::emulator::IdentityEmulator emulator(options);
  if (!emulator.Start()) {
    std::fprintf(stderr, "bench_host_start: %s\n", emulator.error().c_str());
    return 1;
  }
  // Read after Start has succeeded, when the emulator has its port.
  g_port = std::to_string(emulator.port());
  const std::string frame_script = (g_dir / "frame.vscript").string();
  // The temporary stream is closed at the end of the statement, so the script is fully on disk
  // before a child opens it. Its single command closes the program.
  std::ofstream(frame_script) << "close\n";
  const std::string auth_script = (g_dir / "auth.vscript").string();
  // Initialises the app first, because the sign-in that follows refers to it by the name "bench".
  // Each call is followed by an expectation, so the script goes on to close after both replies.
  std::ofstream(auth_script)
      << "call dev.tessera.bridge.nimbus_core_platform_interface.NimbusCoreHostApi.initializeApp [\"bench\", "
         "@129[\"bench-key\", \"1:1:desktop:1\", \"1\", \"bench\", null, null, null, null, null, null, null, null, "
         "null, null]]\nexpect ok\n"
         "call dev.tessera.bridge.nimbus_auth_platform_interface.NimbusAuthHostApi.signInAnonymously "
         "[@128[\"bench\", null, null]]\nexpect ok\nclose\n";

  benchmark::Initialize(&argc, argv);
  for (int round = 0; round < kRounds; ++round) {
    // Wall time is essential here: the work happens in child processes, and this process's own CPU
    // time would hardly show it. The names repeat from round to round, which lets the reporter
    // gather them.
    benchmark::RegisterBenchmark("BM_BareEngineFirstFrame", BM_Process, std::vector<std::string>{BARE_EXE})
        ->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_VelmoraFirstFrame", BM_Process,
                                 std::vector<std::string>{VELMORA_EXE, "--script", frame_script})
        ->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_VelmoraFirstAuthReply", BM_Process,
                                 std::vector<std::string>{VELMORA_EXE, "--script", auth_script})
        ->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMicrosecond);
  }
  // Rounds alternate so that load from elsewhere hits all alike; medians are compared.
  velmora::bench::RoundMedians reporter(kRounds);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Cleanup comes before the results are checked, so the error return below leaves neither a
  // running emulator nor a scratch folder.
  emulator.Stop();
  fs::remove_all(g_dir);

  // The medians are in microseconds; 45,000 becomes 45 ms.
  const double bare = reporter.median_us("BM_BareEngineFirstFrame") / 1000;
  const double frame = reporter.median_us("BM_VelmoraFirstFrame") / 1000;
  const double auth = reporter.median_us("BM_VelmoraFirstAuthReply") / 1000;
  // The bare time is the divisor of both ratios, and a missing value makes the comparison
  // meaningless, so the program fails instead of printing part of it.
  if (bare <= 0 || frame <= 0 || auth <= 0) {
    std::fprintf(stderr, "bench_host_start: a run failed\n");
    return 1;
  }
  // With 20 ms bare, 35 ms to the first frame and 70 ms to the auth reply the ratios are 1.75x and
  // 3.50x. The goals are printed for the reader; missing one does not change the exit code.
  std::printf("process start to exit, median of %d rounds of %d runs: bare engine with one frame %.2f ms; "
              "velmora to its first frame %.2f ms (ratio %.2fx, goal <= 2.00x); velmora to its first auth "
              "reply %.2f ms (ratio %.2fx, goal <= 4.00x)\n",
              kRounds, kRuns, bare, frame, frame / bare, auth, auth / bare);
  return 0;
}
