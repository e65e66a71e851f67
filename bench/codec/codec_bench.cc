// Encode/decode speed of the standard message codec against msgpack-c and memcpy.
//
// Three payloads: (a) a sign-in-reply-shaped value, (b) a 1 MiB byte list,
// (c) a map of 10,000 string keys to 64-bit integers. msgpack-c encodes the
// same data from, and decodes it into, the equivalent native containers.
// After the runs, prints per payload our time / msgpack-c time and our decode
// bandwidth / memcpy bandwidth of the encoded bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>
#include <msgpack.hpp>

#include "embedding/encodable_value.h"
#include "embedding/standard_message_codec.h"

namespace {

using tessera::EncodableList;
using tessera::EncodableMap;
using tessera::EncodableValue;
using tessera::StandardMessageCodec;

// ---- Payloads, built once in both representations.

using UserTuple = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string,
                             std::string, std::string, bool, bool, int64_t, int64_t>;
using StringMap = std::map<std::string, std::string>;
using SignInNative = std::tuple<UserTuple, std::vector<StringMap>>;

StringMap ProviderMap(int n) {
  StringMap map;
  const char* keys[] = {"providerId", "uid", "displayName", "email", "phoneNumber", "photoUrl", "tenantId", "rawUserInfo"};
  // The number makes the maps differ: for 2, the key uid gets "uid-value-2". The map sorts its
  // keys, so they are encoded alphabetically and not in the order of this array.
  for (const char* key : keys) map[key] = std::string(key) + "-value-" + std::to_string(n);
  return map;
}

SignInNative SignInNativeValue() {
  // The order must follow UserTuple: eight strings, two flags, two 64-bit integers.
  UserTuple user{"Xk29fQm3TzOQ8b1cT7nq0uWlAa12",
                 "jane.doe@example.com",
                 "Jane Doe",
                 "https://example.com/photos/jane-doe-profile-picture.png",
                 "+15555550123",
                 "password",
                 "tenant-eu-west-1",
                 "https://example.com/users/Xk29fQm3TzOQ8b1cT7nq0uWlAa12",
                 true,
                 false,
                 int64_t{1718000000000},
                 int64_t{1718003600000}};
  return {user, {ProviderMap(1), ProviderMap(2)}};
}

// Wraps keys and values one by one, since the codec's map holds EncodableValue on both sides.
EncodableValue ToEncodable(const StringMap& map) {
  EncodableMap out;
  for (const auto& [k, v] : map) out.emplace(EncodableValue(k), EncodableValue(v));
  return EncodableValue(std::move(out));
}

EncodableValue SignInEncodableValue() {
  // Starts from the native value, so the two representations cannot drift apart when the sample
  // data is edited.
  const SignInNative native = SignInNativeValue();
  const UserTuple& u = std::get<0>(native);
  // Written out because std::get needs a compile-time index. A field added to UserTuple must be
  // added here as well, or the codec would be timed on less data than msgpack-c.
  EncodableList user = {EncodableValue(std::get<0>(u)), EncodableValue(std::get<1>(u)), EncodableValue(std::get<2>(u)),
                        EncodableValue(std::get<3>(u)), EncodableValue(std::get<4>(u)), EncodableValue(std::get<5>(u)),
                        EncodableValue(std::get<6>(u)), EncodableValue(std::get<7>(u)), EncodableValue(std::get<8>(u)),
                        EncodableValue(std::get<9>(u)), EncodableValue(std::get<10>(u)), EncodableValue(std::get<11>(u))};
  EncodableList providers;
  for (const StringMap& m : std::get<1>(native)) providers.push_back(ToEncodable(m));
  // Mirrors the native pair: a list of two, the user fields first and the provider maps second.
  return EncodableValue(EncodableList{EncodableValue(std::move(user)), EncodableValue(std::move(providers))});
}

std::vector<uint8_t> BytesNative() {
  std::vector<uint8_t> bytes(1 << 20);
  // The cast keeps the low eight bits, giving a repeatable pattern instead of a constant: index 0
  // gives 7, index 1 gives 38, and index 9 gives 286 - 256 = 30.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  return bytes;
}

std::map<std::string, int64_t> CountersNative() {
  std::map<std::string, int64_t> map;
  char key[32];
  for (int i = 0; i < 10000; ++i) {
    // Padding to five digits makes text order equal number order, so counter.00002 comes before
    // counter.00010. The longest key needs 13 characters plus the terminator, well within the
    // buffer.
    std::snprintf(key, sizeof(key), "counter.%05d", i);
    // Multiplied in 64 bits because the product passes the signed 32-bit limit from i = 2148 on;
    // the last one is 9,999,029,997. The payload so mixes small and large integers.
    map[key] = int64_t{i} * 1000003;
  }
  return map;
}

EncodableValue CountersEncodable() {
  EncodableMap out;
  // The source is already sorted, so the end is a good insertion hint. A poor hint would cost time
  // but not change the map. The temporary map lives until the loop is done.
  for (const auto& [k, v] : CountersNative()) out.emplace_hint(out.end(), EncodableValue(k), EncodableValue(v));
  return EncodableValue(std::move(out));
}

// ---- Benchmarks, parameterised by payload.

template <typename Native>
struct Payload {
  // Not owned; the callers pass string literals.
  const char* name;
  EncodableValue ours;
  Native native;
  // Encoded once in the constructor. The decode benchmarks read it, and its size also sets how
  // much Memcpy copies.
  std::vector<uint8_t> ours_encoded;
  msgpack::sbuffer msgpack_encoded;

  // Encodes with both libraries and then decodes again, so a payload that exists has passed both
  // round trips before its first timing.
  Payload(const char* n, EncodableValue value, Native data) : name(n), ours(std::move(value)), native(std::move(data)) {
    ours_encoded = *StandardMessageCodec::GetInstance().EncodeMessage(ours);
    msgpack::pack(msgpack_encoded, native);
    // Sanity: both round trips give the data back.
    if (!(*StandardMessageCodec::GetInstance().DecodeMessage(ours_encoded) == ours)) {
      std::fprintf(stderr, "round trip mismatch for %s\n", name);
      // A codec that loses data could look fast, so the program stops here rather than print a
      // figure for it.
      std::abort();
    }
    Native back;
    // The handle returned by unpack owns the decoded objects and lasts until the end of this
    // statement, so the conversion has to take place within it.
    msgpack::unpack(msgpack_encoded.data(), msgpack_encoded.size()).get().convert(back);
    if (!(back == native)) {
      std::fprintf(stderr, "msgpack round trip mismatch for %s\n", name);
      std::abort();
    }
  }
};

const Payload<SignInNative>& SignIn() {
  // Built on the first call, which comes from inside a benchmark and before its loop, so
  // construction is not timed. A payload whose benchmarks are filtered out is not built.
  static const Payload<SignInNative> p("a", SignInEncodableValue(), SignInNativeValue());
  return p;
}
const Payload<std::vector<uint8_t>>& Bytes() {
  static const Payload<std::vector<uint8_t>> p("b", EncodableValue(BytesNative()), BytesNative());
  return p;
}
const Payload<std::map<std::string, int64_t>>& Counters() {
  static const Payload<std::map<std::string, int64_t>> p("c", CountersEncodable(), CountersNative());
  return p;
}

template <typename P>
void OursEncode(benchmark::State& state, const P& payload) {
  const StandardMessageCodec& codec = StandardMessageCodec::GetInstance();
  // The returned message is released in each iteration, so its allocation is part of the cost.
  for (auto _ : state) benchmark::DoNotOptimize(codec.EncodeMessage(payload.ours));
}

template <typename P>
void OursDecode(benchmark::State& state, const P& payload) {
  const StandardMessageCodec& codec = StandardMessageCodec::GetInstance();
  for (auto _ : state) benchmark::DoNotOptimize(codec.DecodeMessage(payload.ours_encoded));
  // Total bytes over the run; the library divides by the time to show bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.ours_encoded.size()));
}

template <typename P>
void MsgpackEncode(benchmark::State& state, const P& payload) {
  for (auto _ : state) {
    // A new buffer per iteration, so msgpack-c pays for its allocation just as our encoder does
    // for the message it returns.
    msgpack::sbuffer buffer;
    msgpack::pack(buffer, payload.native);
    benchmark::DoNotOptimize(buffer.data());
  }
}

template <typename P>
void MsgpackDecode(benchmark::State& state, const P& payload) {
  for (auto _ : state) {
    // decltype of a member gives its declared type, without the const of the payload reference, so
    // this is an empty container that can be filled.
    decltype(payload.native) out;
    msgpack::unpack(payload.msgpack_encoded.data(), payload.msgpack_encoded.size()).get().convert(out);
    benchmark::DoNotOptimize(out);
  }
}

template <typename P>
void Memcpy(benchmark::State& state, const P& payload) {
  // Allocated before the loop, so the copy alone is timed and serves as a bound for the decoder.
  std::vector<uint8_t> destination(payload.ours_encoded.size());
  for (auto _ : state) {
    std::memcpy(destination.data(), payload.ours_encoded.data(), payload.ours_encoded.size());
    benchmark::DoNotOptimize(destination.data());
    // Makes the compiler treat the written memory as observed; together with the line above it
    // keeps the copy from being optimised away.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.ours_encoded.size()));
}

template <typename P>
void RegisterCase(const char* label, const P& (*payload)()) {
  // The label and the suffixes below form names such as a_sign_in_reply/ours_encode. main looks
  // the times up by the same text, so both places must change together.
  std::string prefix = std::string(label) + "/";
  // Captures the function pointer by value, since the benchmark runs long after this function has
  // returned, and calls it only then.
  benchmark::RegisterBenchmark((prefix + "ours_encode").c_str(), [payload](benchmark::State& s) { OursEncode(s, payload()); });
  benchmark::RegisterBenchmark((prefix + "ours_decode").c_str(), [payload](benchmark::State& s) { OursDecode(s, payload()); });
  benchmark::RegisterBenchmark((prefix + "msgpack_encode").c_str(),
                               [payload](benchmark::State& s) { MsgpackEncode(s, payload()); });
  benchmark::RegisterBenchmark((prefix + "msgpack_decode").c_str(),
                               [payload](benchmark::State& s) { MsgpackDecode(s, payload()); });
  benchmark::RegisterBenchmark((prefix + "memcpy").c_str(), [payload](benchmark::State& s) { Memcpy(s, payload()); });
}

// Records the CPU time per operation of every benchmark (the median when
// repeated) while printing as usual. CPU time, because the machines we
// measure on are shared and busy.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // Plain tables: the output usually ends up in a log.
  RecordingReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // The run name carries no aggregate suffix, so single runs and their median share one key.
      std::string name = run.run_name.str();
      // A single run counts until a median is known: without repetitions its time is the result,
      // and with them later ones overwrite it until the median arrives and stays. Runs of 10, 11,
      // 9, 12 and 30 followed by a median of 11 leave 11.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !medians_.count(name)) {
        cpu_time_[name] = run.GetAdjustedCPUTime();
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        cpu_time_[name] = run.GetAdjustedCPUTime();
        medians_.insert(name);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // CPU time per operation of `name`, 0 when it did not run.
  double CpuTime(const std::string& name) const {
    auto it = cpu_time_.find(name);
    return it == cpu_time_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> cpu_time_;
  // Names whose stored time is a median and must not be replaced by a single run.
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Short repeated runs, compared by their medians, keep the whole run to
  // seconds and steady on a busy machine; flags given on the command line
  // come later and win.
  std::vector<char*> args = {argv[0]};
  // Held in named strings because the argument array stores plain pointers into them; they must
  // live until Initialize has read them.
  std::string min_time = "--benchmark_min_time=0.1";
  std::string repetitions = "--benchmark_repetitions=5";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.push_back(min_time.data());
  args.push_back(repetitions.data());
  args.push_back(aggregates.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int args_count = static_cast<int>(args.size());
  // Removes the flags it knows and lowers the count, so what remains is unknown to it and ends the
  // program on the next line, before a payload is built.
  benchmark::Initialize(&args_count, args.data());
  if (benchmark::ReportUnrecognizedArguments(args_count, args.data())) return 1;

  RegisterCase("a_sign_in_reply", &SignIn);
  RegisterCase("b_byte_list_1MiB", &Bytes);
  RegisterCase("c_map_10000_int64", &Counters);

  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  struct Summary {
    // Must equal the label given to RegisterCase; otherwise CpuTime finds nothing and the row is
    // skipped.
    const char* label;
    bool msgpack_goal;     // ours at most 1.0 x msgpack-c
    double bandwidth_goal; // minimum decode bandwidth vs memcpy, 0 when none
  } summaries[] = {
      {"a_sign_in_reply", true, 0},
      {"b_byte_list_1MiB", false, 0.5},
      {"c_map_10000_int64", true, 0},
  };
  std::printf("\nRatios of CPU time per operation (time ratios: lower is better; bandwidth: higher is better):\n");
  for (const Summary& s : summaries) {
    auto time = [&](const char* what) { return reporter.CpuTime(std::string(s.label) + "/" + what); };
    double oe = time("ours_encode"), od = time("ours_decode");
    double me = time("msgpack_encode"), md = time("msgpack_decode"), mc = time("memcpy");
    // One missing time drops the whole row, as several of the ratios would divide by it.
    if (oe == 0 || od == 0 || me == 0 || md == 0 || mc == 0) continue;  // filtered out
    // The round trip divides the sums, so the slower direction weighs more: encode 2 against 4 and
    // decode 9 against 6 give 0.50, 1.50 and 11 / 10 = 1.10. Decode and memcpy handle the same
    // bytes, so bandwidths compare as inverse times: 30 us of memcpy against 50 us of decode is
    // 0.600x.
    double enc = oe / me, dec = od / md, both = (oe + od) / (me + md), bandwidth = mc / od;
    std::printf("%-18s encode %.2fx msgpack-c  decode %.2fx msgpack-c  round trip %.2fx msgpack-c  "
                "decode bandwidth %.3fx memcpy",
                s.label, enc, dec, both, bandwidth);
    // Both directions must reach the goal on their own; 0.50 and 1.50 count as missed, and the
    // round trip ratio plays no part.
    if (s.msgpack_goal) std::printf("  [goal <= 1.0x msgpack-c: %s]", enc <= 1.0 && dec <= 1.0 ? "met" : "MISSED");
    if (s.bandwidth_goal > 0)
      std::printf("  [goal >= %.1fx memcpy: %s]", s.bandwidth_goal, bandwidth >= s.bandwidth_goal ? "met" : "MISSED");
    std::printf("\n");
  }
  return 0;
}
