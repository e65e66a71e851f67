// Console reporter that keeps each benchmark's last run, for ratios against a baseline
// measured in the same process.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace velmora::bench {

class LastRunRatios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const std::string& name = run.run_name.function_name;
      real_[name] = run.GetAdjustedRealTime();
      // Process CPU where a benchmark measures it (work on other threads), else this thread's.
      auto cpu = run.counters.find("process_cpu_ms");
      cpu_[name] = cpu != run.counters.end() ? cpu->second.value : run.GetAdjustedCPUTime();
    }
  }
  // subject / baseline by real time per iteration; -1 when either has not run.
  double Ratio(const std::string& subject, const std::string& baseline) const {
    return Divide(real_, subject, baseline);
  }
  // The same by CPU time per iteration.
  double CpuRatio(const std::string& subject, const std::string& baseline) const {
    return Divide(cpu_, subject, baseline);
  }

 private:
  static double Divide(const std::map<std::string, double>& values, const std::string& subject,
                       const std::string& baseline) {
    auto s = values.find(subject);
    auto b = values.find(baseline);
    if (s == values.end() || b == values.end() || b->second <= 0) return -1;
    return s->second / b->second;
  }
  std::map<std::string, double> real_;
  std::map<std::string, double> cpu_;
};

}  // namespace velmora::bench
