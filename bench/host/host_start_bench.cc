// Host start-up: velmora to its first frame, to the first auth reply of a script, and to the
// auth-state event that brings back the user a former run stored, each as a ratio against a
// bare program that only starts the engine stand-in and shows one frame.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

constexpr int kRuns = 20;
constexpr int kRounds = 5;

// Both this and the port are filled in by main before the benchmarks run, since RunProcess builds
// the child's environment from them.
fs::path g_dir;
std::string g_port;

// What the restore script prints once the event with the stored user has arrived.
constexpr char kRestoredMark[] = "restored-user-seen";

// A running program with `data` as its data folder (its parent as HOME); its standard output
// goes to `out_fd` (-1: discarded).
struct Spawned {
  pid_t pid = -1;
};

Spawned Spawn(const std::vector<std::string>& args, const fs::path& data, int out_fd) {
  std::vector<std::string> env_text = {"HOME=" + data.parent_path().string(), "XDG_DATA_HOME=" + data.string(),
                                       "USE_AUTH_EMULATOR=1", "AUTH_EMULATOR_PORT=" + g_port};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Spawned spawned;
  if (posix_spawn(&spawned.pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) spawned.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return spawned;
}

// True when the program exits with 0.
bool Reap(const Spawned& spawned) {
  int status = 0;
  if (waitpid(spawned.pid, &status, 0) != spawned.pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a program to its end; false unless it exits with 0.
bool RunProcess(const std::vector<std::string>& args, const fs::path& data) {
  const Spawned spawned = Spawn(args, data, -1);
  return spawned.pid > 0 && Reap(spawned);
}

// Runs a program to its end and gives the seconds from its start until its output showed
// `mark`; negative when it never did or the program failed.
double SecondsToMark(const std::vector<std::string>& args, const fs::path& data, const std::string& mark) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  const Spawned spawned = Spawn(args, data, pipe_fds[1]);
  close(pipe_fds[1]);
  double seconds = -1;
  std::string seen;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    if (seconds >= 0) continue;  // drained so the program never blocks on its output
    seen.append(buffer, static_cast<size_t>(n));
    if (seen.find(mark) != std::string::npos) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } else if (seen.size() > mark.size()) {
      seen.erase(0, seen.size() - mark.size());
    }
  }
  close(pipe_fds[0]);
  const bool ok = spawned.pid > 0 && Reap(spawned);
  return ok ? seconds : -1;
}

void BM_Process(benchmark::State& state, std::vector<std::string> args) {
  for (auto _ : state) {
    if (!RunProcess(args, g_dir / "data")) {
      state.SkipWithError("the program failed");
      break;
    }
  }
}

// Start to the event that carries the user stored in `data` by an earlier run; the time the
// program then takes to close is left out.
void BM_ToMark(benchmark::State& state, std::vector<std::string> args, fs::path data) {
  for (auto _ : state) {
    const double seconds = SecondsToMark(args, data, kRestoredMark);
    if (seconds < 0) {
      state.SkipWithError("the program failed or did not restore the user");
      break;
    }
    state.SetIterationTime(seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_dir = fs::temp_directory_path() / ("velmora_bench_host_" + std::to_string(getpid()));
  fs::create_directories(g_dir / "data");
  velmora::emulator::EmulatorOptions options;
  velmora::emulator::IdentityEmulator emulator(options);
  if (!emulator.Start()) {
    std::fprintf(stderr, "bench_host_start: %s\n", emulator.error().c_str());
    return 1;
  }
  g_port = std::to_string(emulator.port());
  const std::string frame_script = (g_dir / "frame.vscript").string();
  std::ofstream(frame_script) << "close\n";
  const std::string auth_script = (g_dir / "auth.vscript").string();
  std::ofstream(auth_script)
      << "call dev.tessera.bridge.nimbus_core_platform_interface.NimbusCoreHostApi.initializeApp [\"bench\", "
         "@129[\"bench-key\", \"1:1:desktop:1\", \"1\", \"bench\", null, null, null, null, null, null, null, null, "
         "null, null]]\nexpect ok\n"
         "call dev.tessera.bridge.nimbus_auth_platform_interface.NimbusAuthHostApi.signInAnonymously "
         "[@128[\"bench\", null, null]]\nexpect ok\nclose\n";

  // The restore line has a data folder of its own, so the sign-ins of the auth line do not
  // replace its user; an earlier run of velmora stores that user there.
  const fs::path restore_data = g_dir / "restore" / "data";
  fs::create_directories(restore_data);
  const std::string initialize =
      "call dev.tessera.bridge.nimbus_core_platform_interface.NimbusCoreHostApi.initializeApp [\"bench\", "
      "@129[\"bench-key\", \"1:1:desktop:1\", \"1\", \"bench\", null, null, null, null, null, null, null, null, "
      "null, null]]\nexpect ok\n";
  const std::string store_script = (g_dir / "store.vscript").string();
  std::ofstream(store_script)
      << initialize
      << "call dev.tessera.bridge.nimbus_auth_platform_interface.NimbusAuthHostApi.createUserWithEmailAndPassword "
         "[@128[\"bench\", null, null], \"restored@example.com\", *\"bench-password-1\"]\nexpect ok\nclose\n";
  const std::string restore_script = (g_dir / "restore.vscript").string();
  std::ofstream(restore_script)
      << initialize
      << "call dev.tessera.bridge.nimbus_auth_platform_interface.NimbusAuthHostApi.registerAuthStateListener "
         "[@128[\"bench\", null, null]]\nexpect ok\nsave $state\nlisten $state\n"
         "wait $state {\"user\": [[_, \"restored@example.com\", ...], _]}\nprint "
      << kRestoredMark << "\nclose\n";
  if (!RunProcess({VELMORA_EXE, "--script", store_script}, restore_data)) {
    std::fprintf(stderr, "bench_host_start: the run that stores a user failed\n");
    emulator.Stop();
    fs::remove_all(g_dir);
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  for (int round = 0; round < kRounds; ++round) {
    benchmark::RegisterBenchmark("BM_BareEngineFirstFrame", BM_Process, std::vector<std::string>{BARE_EXE})
        ->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_VelmoraFirstFrame", BM_Process,
                                 std::vector<std::string>{VELMORA_EXE, "--script", frame_script})
        ->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_VelmoraFirstAuthReply", BM_Process,
                                 std::vector<std::string>{VELMORA_EXE, "--script", auth_script})
        ->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_VelmoraRestoredUser", BM_ToMark,
                                 std::vector<std::string>{VELMORA_EXE, "--script", restore_script}, restore_data)
        ->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMicrosecond);
  }
  // Rounds alternate so that load from elsewhere hits all alike; medians are compared.
  velmora::bench::RoundMedians reporter(kRounds);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  emulator.Stop();
  fs::remove_all(g_dir);

  const double bare = reporter.median_us("BM_BareEngineFirstFrame") / 1000;
  const double frame = reporter.median_us("BM_VelmoraFirstFrame") / 1000;
  const double auth = reporter.median_us("BM_VelmoraFirstAuthReply") / 1000;
  const double restored = reporter.median_us("BM_VelmoraRestoredUser") / 1000;
  if (bare <= 0 || frame <= 0 || auth <= 0 || restored <= 0) {
    std::fprintf(stderr, "bench_host_start: a run failed\n");
    return 1;
  }
  std::printf("process start to exit, median of %d rounds of %d runs: bare engine with one frame %.2f ms; "
              "velmora to its first frame %.2f ms (ratio %.2fx, goal <= 2.00x); velmora to its first auth "
              "reply %.2f ms (ratio %.2fx, goal <= 4.00x)\n",
              kRounds, kRuns, bare, frame, frame / bare, auth, auth / bare);
  std::printf("process start to the auth-state event with the user stored by an earlier run: %.2f ms "
              "(ratio %.2fx to the bare engine with one frame, goal <= 2.50x)\n",
              restored, restored / bare);
  return 0;
}
