// Two contenders timed side by side: each iteration of a benchmark runs one round trip of each,
// taking turns at going first, after a warm-up that neither records. Every trip's wall time and
// the process's CPU time over it are kept; the medians and their ratios become the run's
// counters, so one busy moment of a shared machine cannot decide the figure, and CPU time
// (every thread of the process, the I/O layer's own included) says what the work costs whatever
// the load. The calling thread is pinned to one CPU for the run (KOVA_BENCH_PIN=none leaves it
// free), so that both contenders always run on the same one; threads it creates inherit that.
// For benchmark programs only.
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kova::bench {

// Pins the calling thread to the first CPU it may run on, unless KOVA_BENCH_PIN=none.
// Returns the CPU, or -1 when it was left free.
inline int pinToOneCpu() {
    const char* choice = ::getenv("KOVA_BENCH_PIN");
    if (choice && std::strcmp(choice, "none") == 0) return -1;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return ::sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
    }
    return -1;
}

// The load averages, for the figures' context.
inline std::string loadAverages() {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) != 3) return "load unknown";
    char text[64];
    std::snprintf(text, sizeof text, "load %.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

inline double medianOf(std::vector<double> v) {
    if (v.empty()) return 0;
    const auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    return *middle;
}

struct Samples {
    std::vector<double> wallUs;
    std::vector<double> cpuUs;
};

namespace detail {

inline double processCpuUs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

template <typename Trip>
bool timed(Trip& trip, Samples* samples) {
    const double cpu = processCpuUs();
    const auto start = std::chrono::steady_clock::now();
    if (!trip()) return false;
    const auto wall = std::chrono::steady_clock::now() - start;
    if (samples) {
        samples->wallUs.push_back(std::chrono::duration<double, std::micro>(wall).count());
        samples->cpuUs.push_back(processCpuUs() - cpu);
    }
    return true;
}

}  // namespace detail

// Runs `mine` and `reference` (callables returning false on failure) alternately, `warmUp`
// unrecorded pairs first. Counters: mine_us, reference_us, ratio (wall-time medians),
// mine_cpu_us, reference_cpu_us, cpu_ratio (CPU-time medians), trips.
template <typename Mine, typename Reference>
void runPaired(benchmark::State& state, Mine mine, Reference reference, int warmUp = 200) {
    for (int i = 0; i < warmUp; ++i)
        if (!detail::timed(mine, nullptr) || !detail::timed(reference, nullptr))
            return state.SkipWithError("round trip failed during the warm-up");
    Samples a;
    Samples b;
    bool mineFirst = true;
    for (auto _ : state) {
        const bool ok = mineFirst ? detail::timed(mine, &a) && detail::timed(reference, &b)
                                  : detail::timed(reference, &b) && detail::timed(mine, &a);
        if (!ok) return state.SkipWithError("round trip failed");
        mineFirst = !mineFirst;
    }
    const double wallA = medianOf(a.wallUs);
    const double wallB = medianOf(b.wallUs);
    const double cpuA = medianOf(a.cpuUs);
    const double cpuB = medianOf(b.cpuUs);
    state.counters["mine_us"] = wallA;
    state.counters["reference_us"] = wallB;
    state.counters["ratio"] = wallB > 0 ? wallA / wallB : 0;
    state.counters["mine_cpu_us"] = cpuA;
    state.counters["reference_cpu_us"] = cpuB;
    state.counters["cpu_ratio"] = cpuB > 0 ? cpuA / cpuB : 0;
    state.counters["trips"] = static_cast<double>(a.wallUs.size());
}

// A console reporter that keeps the counters of every run, so that a program can print its
// ratios to the reference after the run.
class PairedReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (!run.error_occurred) counters_[run.run_name.str()] = run.counters;
    }

    // The counters of the run whose name (without the min_time suffix) is `name`.
    const benchmark::UserCounters* find(const std::string& name) const {
        for (const auto& [key, counters] : counters_)
            if (key == name || key.rfind(name + "/", 0) == 0) return &counters;
        return nullptr;
    }

    // One line per compared run: "<title>: <mine> M us vs <reference> R us (wall medians),
    // ratio X (goal <= G); CPU M us vs R us, ratio Y".
    void printComparison(const std::string& name, const char* title, const char* mine,
                         const char* reference, double goal) const {
        const auto* c = find(name);
        if (!c) return;
        auto value = [c](const char* key) {
            const auto it = c->find(key);
            return it == c->end() ? 0.0 : it->second.value;
        };
        std::printf(
            "%s: %s %.1f us, %s %.1f us (wall medians of %.0f trips each), ratio %.2f "
            "(goal <= %.2f); CPU %.1f us vs %.1f us, ratio %.2f\n",
            title, mine, value("mine_us"), reference, value("reference_us"), value("trips"),
            value("ratio"), goal, value("mine_cpu_us"), value("reference_cpu_us"),
            value("cpu_ratio"));
    }

  private:
    std::map<std::string, benchmark::UserCounters> counters_;
};

}  // namespace kova::bench
