// Round trips between two threads: auto-reset Events (set, wait, set back) against the same
// hand-off with std::mutex + std::condition_variable, measured in one run; prints the ratio.
// Not a test: run it by hand from a release build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kova/sync/sync.h"

namespace {

using namespace kova::sync;

void BM_EventPingPong(benchmark::State& state) {
    Event ping = Event::create(ResetMode::Auto, false);
    Event pong = Event::create(ResetMode::Auto, false);
    bool stop = false;  // written before the last ping; read after the wait that ping ends
    std::thread partner([&] {
        for (;;) {
            waitForSingle(ping, kInfinite);
            if (stop) return;
            pong.set();
        }
    });
    for (auto _ : state) {
        ping.set();
        waitForSingle(pong, kInfinite);
    }
    stop = true;
    ping.set();
    partner.join();
}

void BM_CondVarPingPong(benchmark::State& state) {
    std::mutex lock;
    std::condition_variable pinged, ponged;
    int turn = 0;  // 1: the partner's move, 0: ours, -1: stop
    std::thread partner([&] {
        std::unique_lock guard(lock);
        for (;;) {
            pinged.wait(guard, [&] { return turn != 0; });
            if (turn < 0) return;
            turn = 0;
            ponged.notify_one();
        }
    });
    for (auto _ : state) {
        {
            std::lock_guard guard(lock);
            turn = 1;
        }
        pinged.notify_one();
        std::unique_lock guard(lock);
        ponged.wait(guard, [&] { return turn == 0; });
    }
    {
        std::lock_guard guard(lock);
        turn = -1;
    }
    pinged.notify_one();
    partner.join();
}

// Remembers each run's time per round trip for the closing summary.
class RoundReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> times;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace

// The two hand-offs run in alternating rounds, so that both meet the same machine load; the
// ratio is the median of the per-round ratios.
int main(int argc, char** argv) {
    constexpr int kRounds = 7;
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("EventPingPong", BM_EventPingPong)->UseRealTime();
        benchmark::RegisterBenchmark("CondVarPingPong", BM_CondVarPingPong)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    RoundReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto& event = reporter.times["EventPingPong"];
    const auto& condVar = reporter.times["CondVarPingPong"];
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(event.size(), condVar.size()); ++i)
        ratios.push_back(event[i] / condVar[i]);
    if (ratios.empty()) return 0;
    std::printf(
        "median round trip: event ping-pong %.0f ns, std::mutex + std::condition_variable "
        "ping-pong %.0f ns; median ratio of %zu rounds %.2f (goal <= 1.5)\n",
        median(event), median(condVar), ratios.size(), median(ratios));
    return 0;
}
