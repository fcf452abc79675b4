// A console reporter that also remembers each benchmark's real and CPU time per iteration (the
// mean when repeated), so a program can print its ratios to the reference after the run.
// For benchmark programs only.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kova::bench {

class TimesReporter : public benchmark::ConsoleReporter {
  public:
    struct Times {
        double real = 0;
        double cpu = 0;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (r.aggregate_name.empty() || r.aggregate_name == "mean")
                times_[r.run_name.function_name] = {r.GetAdjustedRealTime(),
                                                    r.GetAdjustedCPUTime()};
    }

    // The times of the benchmark function `name`, or nullptr when it did not run.
    const Times* find(const std::string& name) const {
        const auto it = times_.find(name);
        return it == times_.end() ? nullptr : &it->second;
    }

  private:
    std::map<std::string, Times> times_;
};

}  // namespace kova::bench
