// SignInWithEmailAndPassword to completion against the same two requests sent with a
// plain reused curl easy handle, both against the in-process emulator.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nimbus/app/app.h"
#include "nimbus/auth/auth.h"
#include "nimbus/auth/service_hosts.h"
#include "nimbus/log/log.h"
#include "nimbus/sched/semaphore.h"
#include "tools/identity_emulator/identity_emulator.h"

namespace {

using nimbus::auth::Auth;
using nimbus::auth::AuthResult;

constexpr char kApiKey[] = "bench-key";
constexpr char kEmail[] = "bench@example.test";
constexpr char kPassword[] = "bench-password-1";
constexpr int kSignIns = 200;
constexpr int kRounds = 5;

velmora::emulator::IdentityEmulator* g_emulator = nullptr;
Auth* g_auth = nullptr;

// Waits for the sign-in; false when it failed.
bool SignInOnce() {
  nimbus::Semaphore done(0);
  nimbus::Future<AuthResult> future = g_auth->SignInWithEmailAndPassword(kEmail, kPassword);
  future.OnCompletion([&done](const nimbus::FutureBase&) { done.Post(); });
  done.Wait();
  return future.error() == 0;
}

void BM_AuthSignIn(benchmark::State& state) {
  for (auto _ : state) {
    if (!SignInOnce()) {
      state.SkipWithError("sign-in failed");
      break;
    }
  }
}

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The text of a JSON string field, found the plain way (enough for the baseline).
std::string Field(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\"";
  std::size_t at = json.find(key);
  if (at == std::string::npos) return {};
  at = json.find('"', json.find(':', at + key.size()) + 1);
  const std::size_t end = json.find('"', at + 1);
  return at == std::string::npos || end == std::string::npos ? "" : json.substr(at + 1, end - at - 1);
}

void BM_PlainCurlEasy(benchmark::State& state) {
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  const std::string base = g_emulator->Url("/") + nimbus::auth::kIdentityServiceHost +
                           "/identity/v3/relyingparty/";
  const std::string sign_in_url = base + "verifyPassword?key=" + kApiKey;
  const std::string lookup_url = base + "getAccountInfo?key=" + kApiKey;
  const std::string sign_in_body = std::string("{\n  \"email\": \"") + kEmail +
                                   "\",\n  \"password\": \"" + kPassword +
                                   "\",\n  \"returnSecureToken\": true\n}\n";
  std::string reply;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  auto post = [&](const std::string& url, const std::string& body) {
    reply.clear();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    long status = 0;
    return curl_easy_perform(easy) == CURLE_OK &&
           curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  };
  for (auto _ : state) {
    if (!post(sign_in_url, sign_in_body)) {
      state.SkipWithError("plain verifyPassword failed");
      break;
    }
    const std::string lookup_body = "{\n  \"idToken\": \"" + Field(reply, "idToken") + "\"\n}\n";
    if (!post(lookup_url, lookup_body)) {
      state.SkipWithError("plain getAccountInfo failed");
      break;
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}

// Rounds alternate so that load from elsewhere hits both alike; medians are compared.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      times_[name.substr(0, name.find('/'))].push_back(run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double median_us(const std::string& kind) const {
    auto it = times_.find(kind);
    if (it == times_.end() || it->second.size() != kRounds) return 0.0;
    std::vector<double> times = it->second;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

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
  nimbus::AppOptions options;
  options.set_api_key(kApiKey);
  options.set_app_id("1:123:desktop:bench");
  options.set_project_id("velmora-local");
  std::unique_ptr<nimbus::App> app(nimbus::App::Create(options, "bench"));
  g_auth = Auth::GetAuth(app.get());
  g_auth->UseEmulator(emulator.host(), static_cast<std::uint32_t>(emulator.port()));
  {
    nimbus::Semaphore done(0);
    auto created = g_auth->CreateUserWithEmailAndPassword(kEmail, kPassword);
    created.OnCompletion([&done](const nimbus::FutureBase&) { done.Post(); });
    done.Wait();
    if (created.error() != 0) {
      std::fprintf(stderr, "bench_auth_sign_in: account creation failed\n");
      return 1;
    }
  }

  for (int round = 0; round < kRounds; ++round) {
    const std::string suffix = "/round:" + std::to_string(round);
    benchmark::RegisterBenchmark(("BM_PlainCurlEasy" + suffix).c_str(), &BM_PlainCurlEasy)
        ->Iterations(kSignIns)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_AuthSignIn" + suffix).c_str(), &BM_AuthSignIn)
        ->Iterations(kSignIns)->UseRealTime()->Unit(benchmark::kMicrosecond);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double plain = reporter.median_us("BM_PlainCurlEasy");
  const double client = reporter.median_us("BM_AuthSignIn");
  if (plain > 0 && client > 0) {
    std::printf("%d sign-ins, two requests each (median of %d rounds): plain easy handle "
                "%.1f us, SignInWithEmailAndPassword %.1f us, ratio %.2fx (goal <= 1.30x)\n",
                kSignIns, kRounds, plain, client, client / plain);
  }
  delete g_auth;
  app.reset();
  emulator.Stop();
  benchmark::Shutdown();
  return 0;
}
