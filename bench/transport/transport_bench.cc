// Transport::Perform against a plain reused curl easy handle, and idle CPU use.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "nimbus/rest/transport_curl.h"
#include "tests/support/test_server.h"

namespace {

using nimbus::rest::Request;
using nimbus::rest::Response;
using nimbus::rest::TransportCurl;
using velmora::testing::CannedReply;
using velmora::testing::TestServer;

constexpr int kPosts = 1000;
constexpr char kBody[] = R"({"email":"user@example.com","returnSecureToken":true})";
constexpr auto kIdle = std::chrono::seconds(5);

TestServer* g_server = nullptr;

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_PlainCurlEasy(benchmark::State& state) {
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type:application/json");
  const std::string url = g_server->Url("/bench");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kBody);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  for (auto _ : state) {
    long status = 0;
    if (curl_easy_perform(easy) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      state.SkipWithError("plain curl POST failed");
      break;
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}

void BM_TransportPerform(benchmark::State& state) {
  TransportCurl transport;
  const std::string url = g_server->Url("/bench");
  for (auto _ : state) {
    Request request;
    request.set_method("POST");
    request.add_header("Content-Type", "application/json");
    request.set_post_fields(kBody);
    request.set_url(url.c_str());
    Response response;
    transport.Perform(request, response);
    if (response.status() != 200) {
      state.SkipWithError("transport POST failed");
      break;
    }
  }
}

// Rounds alternate between the two so that load from elsewhere on the machine hits
// both alike; the ratio uses each one's median round.
constexpr int kRounds = 3;

void RegisterRounds() {
  for (int round = 0; round < kRounds; ++round) {
    const std::string suffix = "/round:" + std::to_string(round);
    benchmark::RegisterBenchmark(("BM_PlainCurlEasy" + suffix).c_str(), &BM_PlainCurlEasy)
        ->Iterations(kPosts)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_TransportPerform" + suffix).c_str(), &BM_TransportPerform)
        ->Iterations(kPosts)->UseRealTime()->Unit(benchmark::kMicrosecond);
  }
}

// Collects each round's real time per POST.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      const std::string kind = name.substr(0, name.find('/'));
      per_post_us_[kind].push_back(run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Median over the rounds, 0 when a round failed.
  double median_us(const std::string& kind) const {
    auto it = per_post_us_.find(kind);
    if (it == per_post_us_.end() || it->second.size() != kRounds) return 0.0;
    std::vector<double> times = it->second;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> per_post_us_;
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nimbus::rest::InitTransportCurl();
  TestServer server;
  server.set_keep_alive(true);
  server.SetReply(CannedReply{200, {}, R"({"kind":"bench"})"});
  if (!server.Start()) {
    std::fprintf(stderr, "bench_transport: cannot start the local server\n");
    return 1;
  }
  g_server = &server;

  RegisterRounds();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double plain = reporter.median_us("BM_PlainCurlEasy");
  const double transport = reporter.median_us("BM_TransportPerform");
  if (plain > 0 && transport > 0) {
    std::printf("%d sequential JSON POSTs (median of %d rounds): plain easy handle %.1f us/POST, "
                "Transport::Perform %.1f us/POST, ratio %.2fx (goal <= 1.30x)\n",
                kPosts, kRounds, plain, transport, transport / plain);
  }

  // Idle: one more transfer, then nothing; the transfer thread must not spin.
  {
    TransportCurl transport_after;
    Request request;
    request.set_url(server.Url("/last").c_str());
    Response response;
    transport_after.Perform(request, response);
  }
  server.Stop();
  const double before = CpuSeconds();
  std::this_thread::sleep_for(kIdle);  // the measured idle period itself
  const double idle_ms = (CpuSeconds() - before) * 1000.0;
  std::printf("process CPU time over %llds idle after a transfer: %.2f ms (goal < 10 ms)\n",
              static_cast<long long>(kIdle.count()), idle_ms);

  nimbus::rest::CleanupTransportCurl();
  benchmark::Shutdown();
  return 0;
}
