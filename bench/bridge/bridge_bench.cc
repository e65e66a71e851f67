// "signInWithEmailAndPassword" through the UI-side driver to its reply, against the
// same sign-in called directly on Auth, both against the in-process emulator in one
// run. The bridge's reply is made on the auth worker and hops to the platform thread
// (the driver's wait runs the message loop); "setLanguageCode", answered on the
// platform thread with nothing queued, goes out at once, with no hop.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>
#include <windows.h>

#include <climits>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/emulator_account.h"
#include "bench/support/round_medians.h"
#include "bridges/auth/auth_bridge_nimbus_app.h"
#include "bridges/auth/auth_codec_serializers.h"
#include "bridges/auth/nimbus_auth_plugin.h"
#include "bridges/auth/nimbus_auth_plugin_c_api.h"
#include "embedding/tessera_project.h"
#include "embedding/tessera_view_controller.h"
#include "nimbus/app/app.h"
#include "nimbus/auth/auth.h"
#include "nimbus/log/log.h"
#include "nimbus/sched/semaphore.h"
#include "tessera_driver.h"
#include "tools/identity_emulator/identity_emulator.h"

namespace {

using nimbus::auth::Auth;
using nimbus::auth::AuthResult;
using tessera::CustomEncodableValue;
using tessera::EncodableList;
using tessera::EncodableValue;

// main creates the app under this name and App() puts the same name into the bridge messages; the
// two must agree for both paths to mean the same app.
constexpr char kAppName[] = "bench";
constexpr char kEmail[] = "bench@example.test";
constexpr char kPassword[] = "bench-password-1";
// Common start of the channel names; the benchmarks append the method name to it.
constexpr char kChannels[] = "dev.tessera.bridge.nimbus_auth_platform_interface.NimbusAuthHostApi.";
constexpr int kSignIns = 150;
// Far more calls than sign-ins, because this one involves no network request and a single call is
// very short. Over five rounds it makes 100,000 calls against 750 sign-ins per path.
constexpr int kLanguageCalls = 20000;
constexpr int kRounds = 5;

Auth* g_auth = nullptr;

// CPU time of the whole process (every thread: driver, auth worker, transport,
// emulator), which the load of other processes disturbs far less than wall time.
double ProcessCpuUs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  // Brings both parts to microseconds: 2 s and 500,000 ns give 2,000,000 + 500 = 2,000,500.
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

// Records the process CPU time per iteration as the counter "process_cpu_us".
class ProcessCpu {
 public:
  // The clock is read at construction, so an instance belongs after the setup and directly before
  // the loop; anything between the two would be charged to the iterations.
  explicit ProcessCpu(benchmark::State& state) : state_(state), start_(ProcessCpuUs()) {}
  // Runs when the benchmark function returns, also after a break, and stores the counter before
  // the library collects the results. With no iterations done nothing is recorded, which avoids
  // dividing by zero.
  ~ProcessCpu() {
    if (state_.iterations() > 0) {
      state_.counters["process_cpu_us"] = (ProcessCpuUs() - start_) / static_cast<double>(state_.iterations());
    }
  }

 private:
  // A reference, because the counter has to be written into the library's own state object; the
  // state outlives this one, which is a local of the benchmark function.
  benchmark::State& state_;
  double start_;
};

// The arguments travel as one list, positioned in the order the called method expects; the list is
// moved into the message value rather than copied.
std::vector<uint8_t> Encode(EncodableList arguments) {
  return *nimbus_auth_windows::AuthHostApiCodec().EncodeMessage(EncodableValue(std::move(arguments)));
}

EncodableValue App() { return EncodableValue(CustomEncodableValue(nimbus_auth_windows::AuthBridgeNimbusApp(kAppName))); }

void BM_DirectSignIn(benchmark::State& state) {
  // Taken before the loop so that its span covers the sign-ins, including the work other threads
  // do for them.
  ProcessCpu cpu(state);
  for (auto _ : state) {
    // A new semaphore per sign-in, starting at zero, so a post from an earlier iteration cannot
    // release this wait.
    nimbus::Semaphore done(0);
    nimbus::Future<AuthResult> future = g_auth->SignInWithEmailAndPassword(kEmail, kPassword);
    future.OnCompletion([&done](const nimbus::FutureBase&) { done.Post(); });
    done.Wait();
    if (future.error() != 0) {
      state.SkipWithError("direct sign-in failed");
      break;
    }
  }
}

// The UI side's message is encoded once; decoding the reply is the UI side's work.
void BM_BridgeSignIn(benchmark::State& state) {
  const std::string channel = std::string(kChannels) + "signInWithEmailAndPassword";
  // Encoded ahead of ProcessCpu and the loop, so neither the wall time nor the CPU counter
  // includes it.
  const std::vector<uint8_t> message = Encode({App(), EncodableValue(kEmail), EncodableValue(kPassword)});
  ProcessCpu cpu(state);
  for (auto _ : state) {
    tessera_driver::Call call = tessera_driver::Send(channel, message);
    // The order of the tests matters: the reply is looked at after Wait reports that one came, and
    // byte 1 is read after the length is known to cover it.
    if (call.Wait() != tessera_driver::ReplyStatus::kReplied || call.reply().size() < 4 || call.reply()[1] != 1) {
      state.SkipWithError("bridge sign-in failed");
      break;
    }
  }
}

// Has no ProcessCpu, so it yields wall time alone and never enters the CPU comparison.
void BM_SetLanguageCode(benchmark::State& state) {
  const std::string channel = std::string(kChannels) + "setLanguageCode";
  const std::vector<uint8_t> message = Encode({App(), EncodableValue("fr")});
  for (auto _ : state) {
    tessera_driver::Call call = tessera_driver::Send(channel, message);
    // There is deliberately no Wait: the reply must be there when Send returns. An answer arriving
    // later would fail the run instead of quietly adding waiting time to the figure.
    if (call.status() != tessera_driver::ReplyStatus::kReplied) {
      state.SkipWithError("setLanguageCode was not answered at once");
      break;
    }
  }
}

// A private data folder for the stored user, removed at the end.
class TempDataFolder {
 public:
  TempDataFolder() {
    char pattern[] = "/tmp/bench-bridge-XXXXXX";
    // The path stays empty when no folder could be made, and the destructor then has nothing to
    // remove.
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
    win32_stub::SetLocalAppDataFolderForTesting(std::filesystem::path(path_).wstring().c_str());
  }
  ~TempDataFolder() {
    // The override goes first, so nothing is directed to the folder while it is being deleted.
    win32_stub::SetLocalAppDataFolderForTesting(nullptr);
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TempDataFolder data_folder;
  velmora::emulator::IdentityEmulator emulator;
  if (!emulator.Start()) {
    std::fprintf(stderr, "bench_bridge: %s\n", emulator.error().c_str());
    return 1;
  }
  auto controller = std::make_unique<tessera::TesseraViewController>(800, 600, tessera::TesseraProject(L"data"));
  NimbusAuthPluginCApiRegisterWithRegistrar(controller->engine()->GetRegistrarForPlugin("NimbusAuthPlugin"));
  nimbus::SetLogLevel(nimbus::kLogLevelWarning);  // the plugin asked for everything

  std::unique_ptr<nimbus::App> app(nimbus::App::Create(velmora::bench::BenchAppOptions("bench-key"), kAppName));
  g_auth = Auth::GetAuth(app.get());
  if (!velmora::bench::SignUpOnEmulator(*g_auth, emulator, kEmail, kPassword)) {
    std::fprintf(stderr, "bench_bridge: account creation failed\n");
    return 1;
  }

  for (int round = 0; round < kRounds; ++round) {
    const std::string suffix = "/round:" + std::to_string(round);
    benchmark::RegisterBenchmark(("BM_DirectSignIn" + suffix).c_str(), &BM_DirectSignIn)
        ->Iterations(kSignIns)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_BridgeSignIn" + suffix).c_str(), &BM_BridgeSignIn)
        ->Iterations(kSignIns)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_SetLanguageCode" + suffix).c_str(), &BM_SetLanguageCode)
        ->Iterations(kLanguageCalls)->UseRealTime()->Unit(benchmark::kMicrosecond);
  }
  // Rounds alternate so that load from elsewhere hits both alike; medians are compared.
  velmora::bench::RoundMedians reporter(kRounds);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double direct = reporter.median_us("BM_DirectSignIn");
  const double bridge = reporter.median_us("BM_BridgeSignIn");
  const double language = reporter.median_us("BM_SetLanguageCode");
  if (direct > 0 && bridge > 0) {
    std::printf("%d sign-ins (median of %d rounds): direct on Auth %.1f us, through the bridge with the hop to "
                "the platform thread %.1f us, ratio %.2fx (goal <= 1.15x: %s)\n",
                kSignIns, kRounds, direct, bridge, bridge / direct, bridge / direct <= 1.15 ? "met" : "MISSED");
  }
  const double direct_cpu = reporter.median_cpu_us("BM_DirectSignIn");
  const double bridge_cpu = reporter.median_cpu_us("BM_BridgeSignIn");
  if (direct_cpu > 0 && bridge_cpu > 0) {
    std::printf("process CPU per sign-in: direct %.1f us, through the bridge %.1f us, ratio %.2fx\n", direct_cpu,
                bridge_cpu, bridge_cpu / direct_cpu);
  }
  if (language > 0) {
    std::printf("setLanguageCode round trip (answered on the platform thread, no hop): %.2f us\n", language);
  }

  controller.reset();
  delete g_auth;
  app.reset();
  emulator.Stop();
  benchmark::Shutdown();
  return 0;
}
