// Trace log benchmarks: records per second from the first call until the last line is on disk,
// and the cost of one call on the calling thread (median and 99th percentile), each against
// spdlog's asynchronous file logger writing lines of the same length in the same run.
// Not a test: figures only, with the ratio printed as a counter on every row.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/fmt/bin_to_hex.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "linkhost/runtime/Log.h"
#include "linkhost/runtime/TraceFormat.h"
#include "linkhost/runtime/trace.h"

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path g_dir;
std::array<unsigned char, 64> g_data;

// What one record carries: a formatted line of about 80 characters, or a shorter line with the
// hex dump of 64 bytes. Padding makes spdlog's lines as long as ours.
struct Workload {
    bool dump;
    int threads;
    int records;  // in all, shared out between the threads
};
std::string g_spdlogPadding[2];

void TraceOne(bool dump, int i) {
    if (!dump) {
        linkhost::TraceSystem("request %d on port %s: state %s\r\n", i, "COM3", "busy");
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "recv - %d bytes from %s\r\n", 64, "COM3");
    linkhost::TraceData(text, g_data.data(), 64, 0);
}

void SpdlogOne(spdlog::logger& logger, bool dump, int i) {
    if (!dump) {
        logger.info("request {} on port {}: state {}{}", i, "COM3", "busy", g_spdlogPadding[0]);
        return;
    }
    logger.info("recv - {} bytes from {}{}{:Xa}", 64, "COM3", g_spdlogPadding[1],
                spdlog::to_hex(g_data.begin(), g_data.end(), 16));
}

std::filesystem::path FreshFile(const char* name) {
    const auto path = g_dir / name;
    std::filesystem::remove(path);
    return path;
}

struct SpdlogRun {
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<spdlog::async_logger> logger;
    explicit SpdlogRun(const std::filesystem::path& path, std::size_t queue = 8192) {
        pool = std::make_shared<spdlog::details::thread_pool>(queue, 1);
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), true);
        logger = std::make_shared<spdlog::async_logger>("bench", sink, pool,
                                                        spdlog::async_overflow_policy::block);
        logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%t]%l: %v");
    }
    // Everything queued is written and the file closed when the pool has joined its worker.
    void Finish() {
        logger.reset();
        pool.reset();
    }
};

template <class Body>
void OnThreads(int threads, Body body) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) workers.emplace_back(body, t);
    for (auto& w : workers) w.join();
}

double LinkhostSeconds(const Workload& w) {
    const auto path = FreshFile("comlog.txt");
    const auto start = Clock::now();
    linkhost::TraceOpen(path.c_str(), 0, 0);
    const int each = w.records / w.threads;
    OnThreads(w.threads, [&](int) {
        for (int i = 0; i < each; ++i) TraceOne(w.dump, i);
    });
    linkhost::TraceClose();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double SpdlogSeconds(const Workload& w) {
    const auto path = FreshFile("spdlog.txt");
    const auto start = Clock::now();
    SpdlogRun run(path);
    const int each = w.records / w.threads;
    OnThreads(w.threads, [&](int) {
        for (int i = 0; i < each; ++i) SpdlogOne(*run.logger, w.dump, i);
    });
    run.Finish();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Records of about 80 characters stay below the 4 MiB at which the trace log rotates.
void BM_Throughput(benchmark::State& state) {
    const Workload w{state.range(1) != 0, static_cast<int>(state.range(0)),
                     state.range(1) ? 10000 : 40000};
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        const double a = LinkhostSeconds(w);
        const double b = SpdlogSeconds(w);
        ours += a;
        theirs += b;
        state.SetIterationTime(a + b);
    }
    const double records = static_cast<double>(w.records) * static_cast<double>(state.iterations());
    state.counters["linkhost_rec/s"] = records / ours;
    state.counters["spdlog_rec/s"] = records / theirs;
    state.counters["ratio"] = theirs / ours;  // >= 1: at least as fast as spdlog
}

struct Percentiles {
    double median;
    double p99;
};

Percentiles Of(std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Times each call on the calling threads while the writer runs behind them.
template <class Call>
void SampleCalls(int threads, int calls, std::vector<double>& out, Call call) {
    std::vector<std::vector<double>> perThread(static_cast<std::size_t>(threads));
    OnThreads(threads, [&](int t) {
        auto& mine = perThread[static_cast<std::size_t>(t)];
        mine.reserve(static_cast<std::size_t>(calls));
        for (int i = 0; i < calls; ++i) {
            const auto before = Clock::now();
            call(i);
            const auto after = Clock::now();
            mine.push_back(std::chrono::duration<double, std::nano>(after - before).count());
        }
    });
    for (auto& v : perThread) out.insert(out.end(), v.begin(), v.end());
}

void BM_CallCost(benchmark::State& state) {
    const bool dump = state.range(1) != 0;
    const int threads = static_cast<int>(state.range(0));
    const int calls = (dump ? 10000 : 40000) / threads;
    std::vector<double> ours;
    std::vector<double> theirs;
    const auto runOurs = [&] {
        const auto path = FreshFile("comlog.txt");
        linkhost::TraceOpen(path.c_str(), 0, 0);
        SampleCalls(threads, calls, ours, [&](int i) { TraceOne(dump, i); });
        linkhost::TraceClose();
    };
    const auto runTheirs = [&] {
        // A queue deep enough that no call waits for room, as the trace log's never does.
        SpdlogRun run(FreshFile("spdlog.txt"), 65536);
        SampleCalls(threads, calls, theirs, [&](int i) { SpdlogOne(*run.logger, dump, i); });
        run.Finish();
    };
    bool oursFirst = true;
    for (auto _ : state) {
        const auto start = Clock::now();
        // Each goes first in every other round, so neither gains from the order.
        if (oursFirst) {
            runOurs();
            runTheirs();
        } else {
            runTheirs();
            runOurs();
        }
        oursFirst = !oursFirst;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const Percentiles a = Of(ours);
    const Percentiles b = Of(theirs);
    state.counters["linkhost_p50_ns"] = a.median;
    state.counters["linkhost_p99_ns"] = a.p99;
    state.counters["spdlog_p50_ns"] = b.median;
    state.counters["spdlog_p99_ns"] = b.p99;
    state.counters["ratio_p50"] = a.median / b.median;  // <= 1: no dearer than spdlog
    state.counters["ratio_p99"] = a.p99 / b.p99;
}

BENCHMARK(BM_Throughput)
    ->ArgNames({"threads", "dump"})
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->UseManualTime()
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallCost)
    ->ArgNames({"threads", "dump"})
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->UseManualTime()
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

std::uintmax_t FileSize(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

// Pads spdlog's lines to the length of ours: one spdlog record measured in its file, ours laid
// out by the trace format itself for the same thread and text.
void MatchLineLengths() {
    for (int dump = 0; dump < 2; ++dump) {
        char text[128];
        if (dump)
            std::snprintf(text, sizeof text, "recv - %d bytes from %s\r\n", 64, "COM3");
        else
            std::snprintf(text, sizeof text, "request %d on port %s: state %s\r\n", 1000, "COM3",
                          "busy");
        linkhost::SystemTime now{};
        linkhost::GetLocalTime(now);
        const std::size_t ourLine =
            linkhost::tracefmt::FormatRecord(now, kova::sync::currentThreadId(), 0, text,
                                             dump ? g_data.data() : nullptr, dump ? 64 : 0)
                .size();
        const auto theirs = FreshFile("spdlog.txt");
        {
            SpdlogRun run(theirs);
            SpdlogOne(*run.logger, dump != 0, 1000);
            run.Finish();
        }
        const std::uintmax_t theirLine = FileSize(theirs);
        if (ourLine > theirLine) g_spdlogPadding[dump].assign(ourLine - theirLine, '.');
        std::printf("record length (%s): linkhost %zu bytes, spdlog %ju bytes\n",
                    dump ? "64-byte dump" : "plain line", ourLine,
                    theirLine + g_spdlogPadding[dump].size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/kova-bench-trace-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    g_dir = pattern;
    ::setenv("KOVA_ROOT", pattern, 1);
    for (std::size_t i = 0; i < g_data.size(); ++i) g_data[i] = static_cast<unsigned char>(i * 5);

    benchmark::Initialize(&argc, argv);
    MatchLineLengths();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return 0;
}
