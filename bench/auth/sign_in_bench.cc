// SignInWithEmailAndPassword to completion against the same two requests sent with a
// plain reused curl easy handle, both against the in-process emulator. A second baseline
// sends them from a plain worker thread while the caller waits, as any asynchronous call
// must: it shows what the two thread hops cost on the machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/emulator_account.h"
#include "bench/support/plain_curl_client.h"
#include "bench/support/plain_worker.h"
#include "bench/support/round_medians.h"
#include "nimbus/app/app.h"
#include "nimbus/auth/auth.h"
#include "nimbus/auth/service_hosts.h"
#include "nimbus/log/log.h"
#include "nimbus/sched/semaphore.h"
#include "tools/identity_emulator/identity_emulator.h"

namespace {

using nimbus::auth::Auth;
using nimbus::auth::AuthResult;

// Goes into the app options and into the plain client's URLs, so both sides present the same key
// to the emulator.
constexpr char kApiKey[] = "bench-key";
constexpr char kEmail[] = "bench@example.test";
constexpr char kPassword[] = "bench-password-1";
// A fixed count per round instead of one chosen by the library: 200 sign-ins in each of 5 rounds
// make 1000 per side.
constexpr int kSignIns = 200;
constexpr int kRounds = 5;

// Points at the emulator on main's stack. BM_PlainCurlEasy takes its base URL from here, so it
// must be set before the benchmarks run.
velmora::emulator::IdentityEmulator* g_emulator = nullptr;
Auth* g_auth = nullptr;

// Waits for the sign-in; false when it failed.
bool SignInOnce() {
  // Starts at zero, so Wait blocks until the callback posts. If the future completes before Wait
  // is reached, the count is already one and Wait returns at once.
  nimbus::Semaphore done(0);
  nimbus::Future<AuthResult> future = g_auth->SignInWithEmailAndPassword(kEmail, kPassword);
  future.OnCompletion([&done](const nimbus::FutureBase&) { done.Post(); });
  done.Wait();
  // Read after Wait, when the future has completed and its error code is final.
  return future.error() == 0;
}

void BM_AuthSignIn(benchmark::State& state) {
  for (auto _ : state) {
    if (!SignInOnce()) {
      state.SkipWithError("sign-in failed");
      // SkipWithError marks the run as failed but does not leave the loop; the break does.
      break;
    }
  }
}

// The text of a JSON string field, found the plain way (enough for the baseline).
std::string Field(const std::string& json, const std::string& name) {
  // The quotes are part of the search, so a longer name that merely contains this one does not
  // match.
  const std::string key = "\"" + name + "\"";
  std::size_t at = json.find(key);
  if (at == std::string::npos) return {};
  // Finds the colon after the key, then the opening quote of the value. In {"idToken": "abc"} the
  // key is at 1 and nine characters long, the colon at 10, the opening quote at 12 and the closing
  // one at 16, so the result is the three characters from 13.
  at = json.find('"', json.find(':', at + key.size()) + 1);
  const std::size_t end = json.find('"', at + 1);
  return at == std::string::npos || end == std::string::npos ? "" : json.substr(at + 1, end - at - 1);
}

// What the plain baselines send, built once: building it is no part of what they measure.
struct PlainSignInTexts {
  PlainSignInTexts() {
    const std::string base = g_emulator->Url("/") + nimbus::auth::kIdentityServiceHost +
                             "/identity/v3/relyingparty/";
    sign_in_url = base + "verifyPassword?key=" + kApiKey;
    lookup_url = base + "getAccountInfo?key=" + kApiKey;
    sign_in_body = std::string("{\n  \"email\": \"") + kEmail + "\",\n  \"password\": \"" +
                   kPassword + "\",\n  \"returnSecureToken\": true\n}\n";
  }
  std::string sign_in_url;
  std::string lookup_url;
  std::string sign_in_body;
};

// The two requests of one sign-in on `client`; false when either failed.
bool PlainSignIn(velmora::bench::PlainCurlClient& client, const PlainSignInTexts& texts) {
  if (!client.Post(texts.sign_in_url, texts.sign_in_body)) return false;
  const std::string lookup_body = "{\n  \"idToken\": \"" + Field(client.reply(), "idToken") + "\"\n}\n";
  return client.Post(texts.lookup_url, lookup_body);
}

void BM_PlainCurlEasy(benchmark::State& state) {
  velmora::bench::PlainCurlClient client;
  const PlainSignInTexts texts;
  for (auto _ : state) {
    if (!PlainSignIn(client, texts)) {
      state.SkipWithError("plain sign-in failed");
      break;
    }
  }
}

void BM_PlainCurlEasyOnWorker(benchmark::State& state) {
  velmora::bench::PlainCurlClient client;  // used by the worker only
  const PlainSignInTexts texts;
  velmora::bench::PlainWorker worker;
  for (auto _ : state) {
    nimbus::Semaphore done(0);
    bool ok = false;
    worker.Post([&client, &texts, &done, &ok] {
      ok = PlainSignIn(client, texts);
      done.Post();
    });
    done.Wait();
    if (!ok) {
      state.SkipWithError("plain sign-in on the worker failed");
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nimbus::SetLogLevel(nimbus::kLogLevelWarning);
  velmora::emulator::IdentityEmulator emulator;
  if (!emulator.Start()) {
    std::fprintf(stderr, "bench_auth_sign_in: %s\n", emulator.error().c_str());
    return 1;
  }
  g_emulator = &emulator;
  std::unique_ptr<nimbus::App> app(nimbus::App::Create(velmora::bench::BenchAppOptions(kApiKey), "bench"));
  g_auth = Auth::GetAuth(app.get());
  if (!velmora::bench::SignUpOnEmulator(*g_auth, emulator, kEmail, kPassword)) {
    std::fprintf(stderr, "bench_auth_sign_in: account creation failed\n");
    return 1;
  }

  for (int round = 0; round < kRounds; ++round) {
    const std::string suffix = "/round:" + std::to_string(round);
    benchmark::RegisterBenchmark(("BM_PlainCurlEasy" + suffix).c_str(), &BM_PlainCurlEasy)
        ->Iterations(kSignIns)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_AuthSignIn" + suffix).c_str(), &BM_AuthSignIn)
        ->Iterations(kSignIns)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_PlainCurlEasyOnWorker" + suffix).c_str(), &BM_PlainCurlEasyOnWorker)
        ->Iterations(kSignIns)->UseRealTime()->Unit(benchmark::kMicrosecond);
  }
  // Rounds alternate so that load from elsewhere hits both alike; medians are compared.
  velmora::bench::RoundMedians reporter(kRounds);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double plain = reporter.median_us("BM_PlainCurlEasy");
  const double client = reporter.median_us("BM_AuthSignIn");
  const double on_worker = reporter.median_us("BM_PlainCurlEasyOnWorker");
  if (plain > 0 && client > 0) {
    std::printf("%d sign-ins, two requests each (median of %d rounds): plain easy handle "
                "%.1f us, SignInWithEmailAndPassword %.1f us, ratio %.2fx (goal <= 1.10x)\n",
                kSignIns, kRounds, plain, client, client / plain);
  }
  if (plain > 0 && client > 0 && on_worker > 0) {
    std::printf("the same requests on a plain worker, the caller waiting: %.1f us, %.2fx the "
                "plain handle (the two thread hops alone); SignInWithEmailAndPassword against "
                "it: %.2fx (information)\n",
                on_worker, on_worker / plain, client / on_worker);
  }
  delete g_auth;
  app.reset();
  emulator.Stop();
  benchmark::Shutdown();
  return 0;
}
