// Console reporter for benchmarks registered as "<kind>/round:<n>": the median round
// of each kind, so that two kinds run in alternating rounds can be compared.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace velmora::bench {

class RoundMedians : public benchmark::ConsoleReporter {
 public:
  // `rounds`: how many rounds each kind was registered for.
  explicit RoundMedians(int rounds) : rounds_(rounds) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      const std::string kind = name.substr(0, name.find('/'));
      times_[kind].push_back(run.GetAdjustedRealTime());
      if (auto it = run.counters.find("process_cpu_us"); it != run.counters.end()) cpu_[kind].push_back(it->second);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Median real time of a kind's rounds; 0 when any round failed.
  double median_us(const std::string& kind) const { return Median(times_, kind); }
  // Median of the rounds' "process_cpu_us" counter; 0 when any round lacks it.
  double median_cpu_us(const std::string& kind) const { return Median(cpu_, kind); }

 private:
  double Median(const std::map<std::string, std::vector<double>>& series, const std::string& kind) const {
    auto it = series.find(kind);
    if (it == series.end() || it->second.size() != static_cast<size_t>(rounds_)) return 0.0;
    std::vector<double> values = it->second;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }

  int rounds_;
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, std::vector<double>> cpu_;
};

}  // namespace velmora::bench
