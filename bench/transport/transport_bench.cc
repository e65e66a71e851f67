// Transport::Perform against a plain reused curl easy handle, and idle CPU use.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/plain_curl_client.h"
#include "bench/support/round_medians.h"
#include "nimbus/rest/transport_curl.h"
#include "tests/support/test_server.h"

namespace {

using nimbus::rest::Request;
using nimbus::rest::Response;
using nimbus::rest::TransportCurl;
using velmora::testing::CannedReply;
using velmora::testing::TestServer;

// Two loops post the same JSON body to one local keep-alive server, and main compares their median
// rounds, then measures the CPU time the process uses while nothing is being sent. Both loops find
// the server through g_server, so main must start it and set that pointer before the benchmarks
// run. The idle part comes last, once the server has been stopped, so that serving requests adds
// nothing to it.
constexpr int kPosts = 1000;
constexpr char kBody[] = R"({"email":"user@example.com","returnSecureToken":true})";
constexpr auto kIdle = std::chrono::seconds(5);

TestServer* g_server = nullptr;

void BM_PlainCurlEasy(benchmark::State& state) {
  velmora::bench::PlainCurlClient client;
  const std::string url = g_server->Url("/bench");
  // Done once, outside the timed loop: libcurl keeps only the pointer to the post body, which is
  // fine because kBody is static.
  client.Prepare(url, kBody);
  for (auto _ : state) {
    if (!client.Perform()) {
      state.SkipWithError("plain curl POST failed");
      break;
    }
  }
}

// One transport serves the whole round, while the request and response are built anew for each
// POST, so their cost counts in the measured time.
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
      // SkipWithError does not leave the loop, hence the break. RoundMedians drops a failed round,
      // so that kind has 2 times instead of 3 and its median becomes 0.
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
    // Registering the pair inside the loop gives the alternation. RoundMedians cuts the name at
    // the first slash, so "BM_PlainCurlEasy/round:0" counts under "BM_PlainCurlEasy".
    benchmark::RegisterBenchmark(("BM_PlainCurlEasy" + suffix).c_str(), &BM_PlainCurlEasy)
        ->Iterations(kPosts)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_TransportPerform" + suffix).c_str(), &BM_TransportPerform)
        ->Iterations(kPosts)->UseRealTime()->Unit(benchmark::kMicrosecond);
  }
}

// User plus system time of all threads in the process; 2 s and 500000 us give 2.5.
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
  velmora::bench::RoundMedians reporter(kRounds);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double plain = reporter.median_us("BM_PlainCurlEasy");
  const double transport = reporter.median_us("BM_TransportPerform");
  // A median is 0 when a round failed or was filtered out; then no ratio is printed and nothing is
  // divided by zero.
  if (plain > 0 && transport > 0) {
    std::printf("%d sequential JSON POSTs (median of %d rounds): plain easy handle %.1f us/POST, "
                "Transport::Perform %.1f us/POST, ratio %.2fx (goal <= 1.10x)\n",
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

  // Every TransportCurl above was a local of an inner scope, so none is left by now.
  nimbus::rest::CleanupTransportCurl();
  benchmark::Shutdown();
  return 0;
}
