// A console reporter that also remembers each benchmark's real and CPU time per iteration (when
// repeated, the aggregate chosen: the mean, or the median where one busy moment of the machine
// must not decide), so a program can print its ratios to the reference after the run.
// For benchmark programs only.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kova::bench {

class TimesReporter : public benchmark::ConsoleReporter {
  public:
    struct Times {
        double real = 0;
        double cpu = 0;
    };

    explicit TimesReporter(std::string aggregate = "mean") : aggregate_(std::move(aggregate)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (r.aggregate_name.empty() || r.aggregate_name == aggregate_)
                times_[r.run_name.function_name] = {r.GetAdjustedRealTime(),
                                                    r.GetAdjustedCPUTime()};
    }

    // The times of the benchmark function `name`, or nullptr when it did not run.
    const Times* find(const std::string& name) const {
        const auto it = times_.find(name);
        return it == times_.end() ? nullptr : &it->second;
    }

  private:
    std::string aggregate_;
    std::map<std::string, Times> times_;
};

}  // namespace kova::bench
