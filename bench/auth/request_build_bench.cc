// Cost of building one identity-service request and reading one answer: the schema
// parsed per object (the baseline) against the shared parsers; prints the ratios.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/support/last_run_ratios.h"
#include "nimbus/app/app.h"
#include "nimbus/auth/rpc/auth_response.h"
#include "nimbus/auth/rpc/schemas.h"
#include "nimbus/auth/rpc/verify_password.h"
#include "nimbus/log/log.h"

namespace {

// Set by main before the benchmarks run and deleted after the ratios are printed.
// BM_VerifyPasswordRequest reads it inside its timed loop; the body and response benchmarks build
// their objects without an app.
nimbus::App* g_app = nullptr;

// Shared by the two body benchmarks, so what separates their figures is the constructor argument:
// schema text or a ready parser.
void FillSignIn(nimbus::auth::fbs::RequestT& table) {
  table.email = "someone@example.test";
  table.password = "correct horse";
  table.returnSecureToken = true;
}

// Before: each request parses the request schema text itself.
void BM_RequestParsingItsSchema(benchmark::State& state) {
  for (auto _ : state) {
    // Constructed inside the loop on purpose: moved above it, the schema parse would happen once
    // and drop out of the figure this baseline exists to show.
    nimbus::rest::RequestJson<nimbus::auth::fbs::Request> request(nimbus::auth::kRequestSchema);
    FillSignIn(*request.application_data());
    request.UpdatePostFields();
    // The body is otherwise unused, so this keeps the compiler from removing the work that
    // produced it.
    benchmark::DoNotOptimize(request.post_fields().data());
  }
}

// After: the same body over the process-wide parser.
void BM_RequestOnSharedParser(benchmark::State& state) {
  for (auto _ : state) {
    nimbus::rest::RequestJson<nimbus::auth::fbs::Request> request(nimbus::auth::RequestParser());
    FillSignIn(*request.application_data());
    request.UpdatePostFields();
    benchmark::DoNotOptimize(request.post_fields().data());
  }
}

// The whole verifyPassword request: URL, environment, heartbeat check, body.
void BM_VerifyPasswordRequest(benchmark::State& state) {
  for (auto _ : state) {
    // Takes the same email and password as FillSignIn, which keeps this figure comparable with the
    // schema-parsing baseline it is divided by.
    nimbus::auth::VerifyPasswordRequest request(*g_app, "bench-key", "someone@example.test",
                                                "correct horse");
    benchmark::DoNotOptimize(request.post_fields().data());
  }
}

// An array rather than a pointer, because ReadAnswer takes the length from sizeof. The adjacent
// literals join into one JSON object.
constexpr char kSignInAnswer[] =
    R"({"kind":"k","localId":"uid-1","email":"someone@example.test","displayName":"",)"
    R"("idToken":"header.payload.signature","registered":true,"refreshToken":"refresh-1",)"
    R"("expiresIn":"3600"})";

// A template because the two benchmarks pass different response types; both go through the same
// steps in the same order: status, body, completion, then the result is read.
template <typename ResponseType>
void ReadAnswer(ResponseType& response) {
  response.set_status(200);
  // sizeof also counts the terminating zero of the array, so one is subtracted to hand over just
  // the JSON text.
  response.ProcessBody(kSignInAnswer, sizeof(kSignInAnswer) - 1);
  response.MarkCompleted();
  benchmark::DoNotOptimize(response.application_data());
}

// Before: a response that parses the response schema text itself, then the answer.
void BM_ResponseParsingItsSchema(benchmark::State& state) {
  for (auto _ : state) {
    nimbus::rest::ResponseJson<nimbus::auth::fbs::Response> response(
        nimbus::auth::kResponseSchema);
    ReadAnswer(response);
  }
}

// After: the same answer read with a pooled parser.
void BM_ResponseFromPool(benchmark::State& state) {
  for (auto _ : state) {
    // The response also goes out of scope inside the loop, so its destruction is timed along with
    // its construction, as in the baseline.
    nimbus::auth::AuthResponse response;
    ReadAnswer(response);
  }
}

// Discards log messages, so that writing them neither adds to the timings nor mixes with the
// result table.
void Quiet(nimbus::LogLevel, const char*, void*) {}

}  // namespace

BENCHMARK(BM_RequestParsingItsSchema)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestOnSharedParser)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerifyPasswordRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResponseParsingItsSchema)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResponseFromPool)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nimbus::LogSetCallback(Quiet, nullptr);
  // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/nimbus-auth-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  // Done before the app is created and the first request built, so that the local app data folder
  // is already the scratch one when they run.
  win32_stub::SetLocalAppDataFolderForTesting(std::filesystem::path(folder).wstring().c_str());
  // The variable may be set in the caller's shell; clearing it keeps the measured request the same
  // wherever the benchmark is started.
  unsetenv("USE_AUTH_EMULATOR");
  nimbus::AppOptions options;
  options.set_package_name("auth.bench");
  options.set_api_key("bench-key");
  options.set_app_id("1:1:bench");
  options.set_project_id("bench");
  g_app = nimbus::App::Create(options, "auth-bench");
  // The first request takes the creation heartbeat; the measured ones see none due.
  nimbus::auth::VerifyPasswordRequest warm(*g_app, "bench-key", "e", "p");

  velmora::bench::LastRunRatios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each label names its pair in the order the two arguments are passed, measured case first: 5 us
  // against a baseline of 50 us reads 0.100x, and a value below 1 means less CPU than the
  // baseline.
  std::printf("ratio request on shared parser / request parsing its schema: %.3fx CPU\n",
              reporter.CpuRatio("BM_RequestOnSharedParser", "BM_RequestParsingItsSchema"));
  std::printf("ratio whole verifyPassword request / request parsing its schema: %.3fx CPU\n",
              reporter.CpuRatio("BM_VerifyPasswordRequest", "BM_RequestParsingItsSchema"));
  std::printf("ratio response from the parser pool / response parsing its schema: %.3fx CPU\n",
              reporter.CpuRatio("BM_ResponseFromPool", "BM_ResponseParsingItsSchema"));
  benchmark::Shutdown();
  delete g_app;
  // The override is lifted before the folder it points to is deleted.
  win32_stub::SetLocalAppDataFolderForTesting(nullptr);
  std::error_code ignored;
  // The error_code overload reports failure instead of throwing, so a folder that cannot be
  // removed does not turn a finished run into a failed one.
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
