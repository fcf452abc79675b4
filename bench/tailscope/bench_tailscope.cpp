// Benchmarks of the log viewer, each beside its reference in the same run:
//  - opening a 1 GiB log file in the log server's format (written here, in /tmp, removed after):
//    time to the first rows and to the whole file parsed, in MB/s, against `wc -l` on the same file
//    and against lnav loading it headless (`lnav -n`, skipped when lnav is missing); contenders
//    alternate in each round and medians are printed with the ratios;
//  - memory held per million file records (the index; an ANSI file's text stays in the file),
//    against the 1,105 bytes a fixed live record would take;
//  - live records per second that the window takes from sender threads while a 5 ms timer on the
//    window's thread measures its longest stall.
// TAILSCOPE_BENCH_MIB sets the file size (default 1024), TAILSCOPE_BENCH_ROUNDS the rounds (3).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "MainWindow.h"
#include "tailscope/FileLoader.h"
#include "tailscope/ViewerSession.h"
#include "tailscope/send.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::size_t envNumber(const char* name, std::size_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && std::atol(v) > 0 ? static_cast<std::size_t>(std::atol(v)) : fallback;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A log file as the log server writes it: mostly text records of varied length, some binary
// records (header and hex dump lines) and raw lines.
class BenchLog {
  public:
    explicit BenchLog(std::size_t bytes) {
        char tmpl[] = "/tmp/tailscope-bench-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        path_ = dir_ / "annalist.txt";
        std::ofstream out(path_, std::ios::binary);
        std::string chunk;
        const char* devices[] = {"cdm", "pin", "vr31", "linkhost", "printer"};
        const char* levels[] = {"INFO   ", "WARNING", "ERROR  "};
        const std::string dump =
            "00000000h:  02 00 41 42 43 44 45 46 - 47 48 49 4A 4B 4C 4D 03    ..ABCDEFGHIJKLM.\r\n";
        std::size_t i = 0;
        while (written_ < bytes) {
            chunk.clear();
            for (int n = 0; n < 10000; ++n, ++i) {
                char head[64];
                std::snprintf(head, sizeof head, "2026-12-15  %02zu:%02zu:%02zu  %s  %s  ",
                              (i / 3600) % 24, (i / 60) % 60, i % 60, devices[i % 5],
                              levels[i % 3]);
                chunk += head;
                if (i % 50 == 7) {  // a binary record: its header ends after the level word
                    chunk.resize(chunk.size() - 2);
                    chunk += "  \r\n" + dump + dump;
                    continue;
                }
                chunk += "transaction ";
                chunk += std::to_string(i);
                chunk.append(20 + i % 90, 'x');
                chunk += "\r\n";
                if (i % 100 == 3) chunk += "raw text written without a header\r\n";
                ++records_;
            }
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            written_ += chunk.size();
        }
    }
    ~BenchLog() {
        std::error_code ec;
        stdfs::remove_all(dir_, ec);
    }
    const stdfs::path& path() const { return path_; }
    const stdfs::path& dir() const { return dir_; }
    std::size_t bytes() const { return written_; }
    std::size_t records() const { return records_; }

  private:
    stdfs::path dir_, path_;
    std::size_t written_ = 0;
    std::size_t records_ = 0;
};

// Runs a program with its output thrown away; returns the wall time, or a negative one on failure.
double timeProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings(env);
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const auto start = Clock::now();
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double t = seconds(Clock::now() - start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

bool haveProgram(const char* name) {
    return timeProgram({"sh", "-c", std::string("command -v ") + name}) >= 0;
}

// Processor time of the whole process: the parse runs on two threads.
double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The goal: the whole file parsed at 1 GiB/s of wall time.
constexpr double kGoalMBps = 1073.741824;

std::string loadAverage() {
    double avg[3] = {0, 0, 0};
    if (::getloadavg(avg, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", avg[0], avg[1], avg[2]);
    return text;
}

struct ParseRun {
    double firstRows = 0;
    double whole = 0;
    double cpu = 0;  // processor time of the parse (both threads)
    std::uint64_t records = 0;
    std::size_t memory = 0;
};

ParseRun parseOnce(const stdfs::path& path) {
    tailscope::ViewerSession session;
    session.beginFile("annalist.txt");
    ParseRun run;
    const auto start = Clock::now();
    const double cpuStart = processCpuSeconds();
    tailscope::LoadSink sink;
    sink.block = [&](std::unique_ptr<tailscope::FileRecordBlock> b) {
        if (run.firstRows == 0 && b->size() > 0) run.firstRows = seconds(Clock::now() - start);
        session.addFileBlock(std::move(b));
    };
    const std::atomic<bool> never{false};
    tailscope::loadLogFile(path, sink, never);
    run.whole = seconds(Clock::now() - start);
    run.cpu = processCpuSeconds() - cpuStart;
    run.records = session.fileRecordCount();
    run.memory = session.fileMemoryBytes();
    return run;
}

void BM_OpenLogFile(benchmark::State& state) {
    const std::size_t mib = envNumber("TAILSCOPE_BENCH_MIB", 1024);
    const std::size_t rounds = envNumber("TAILSCOPE_BENCH_ROUNDS", 3);
    BenchLog log(mib << 20);
    const double mb = static_cast<double>(log.bytes()) / 1e6;
    const bool lnav = haveProgram("lnav");
    const stdfs::path lnavHome = log.dir() / "home";
    stdfs::create_directories(lnavHome);
    std::vector<double> first, whole, cpu, wc, lnavT;
    ParseRun last;
    for (auto _ : state) {
        for (std::size_t r = 0; r < rounds; ++r) {
            // Alternate the contenders; each reads the file from the page cache.
            last = parseOnce(log.path());
            first.push_back(last.firstRows);
            whole.push_back(last.whole);
            cpu.push_back(last.cpu);
            wc.push_back(timeProgram({"wc", "-l", log.path().string()}));
            if (lnav)
                lnavT.push_back(timeProgram({"lnav", "-n", log.path().string()},
                                            {"HOME=" + lnavHome.string()}));
        }
    }
    const double parseMBps = mb / median(whole);
    const double wcMBps = mb / median(wc);
    state.counters["file_MB"] = mb;
    state.counters["first_rows_ms"] = median(first) * 1e3;
    state.counters["parse_MBps"] = parseMBps;
    state.counters["wc_MBps"] = wcMBps;
    state.counters["parse_cpu_MBps"] = mb / median(cpu);
    state.counters["parse_vs_wc"] = parseMBps / wcMBps;
    state.counters["parse_vs_goal"] = parseMBps / kGoalMBps;
    std::printf("\nopen %.0f MB (%zu records, %zu rounds, medians; load average %s):\n", mb,
                log.records(), rounds, loadAverage().c_str());
    std::printf(
        "  tailscope  first rows %8.1f ms   whole file %7.3f s  %8.0f MB/s  "
        "(goal 1 GiB/s = %.0f MB/s: ratio %.2f)\n",
        median(first) * 1e3, median(whole), parseMBps, kGoalMBps, parseMBps / kGoalMBps);
    std::printf("  tailscope  processor time of the parse   %7.3f s  %8.0f MB/s  (both threads)\n",
                median(cpu), mb / median(cpu));
    std::printf(
        "  wc -l                              whole file %7.3f s  %8.0f MB/s  "
        "(tailscope/wc %.2f)\n",
        median(wc), wcMBps, parseMBps / wcMBps);
    if (lnav && median(lnavT) > 0) {
        const double lnavMBps = mb / median(lnavT);
        state.counters["lnav_MBps"] = lnavMBps;
        state.counters["parse_vs_lnav"] = parseMBps / lnavMBps;
        std::printf(
            "  lnav -n                            whole file %7.3f s  %8.0f MB/s  "
            "(tailscope is %.1fx faster to the last row)\n",
            median(lnavT), lnavMBps, median(lnavT) / median(whole));
    } else {
        std::printf("  lnav -n    not installed or failed: skipped\n");
    }
    const double perMillion = static_cast<double>(last.memory) / last.records * 1e6;
    state.counters["MiB_per_million_records"] = perMillion / (1 << 20);
    std::printf(
        "  memory per million file records: %.1f MiB (fixed 1,105-byte records: %.1f MiB,"
        " ratio %.2f)\n\n",
        perMillion / (1 << 20), 1105e6 / (1 << 20), perMillion / 1105e6);
}
BENCHMARK(BM_OpenLogFile)->Iterations(1)->Unit(benchmark::kSecond);

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_tailscope";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

void BM_LiveRecordsIntoWindow(benchmark::State& state) {
    const int senders = static_cast<int>(state.range(0));
    app();
    char tmpl[] = "/tmp/tailscope-live-XXXXXX";
    const stdfs::path dir = ::mkdtemp(tmpl);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    double rate = 0, worstStallMs = 0;
    for (auto _ : state) {
        auto window = std::make_unique<tailscope::MainWindow>(dir, tailscope::liveSocketPath());
        window->show();
        window->applyHistoryDepth(5000);
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> sent{0};
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < senders; ++i)
            threads.emplace_back([&, i] {
                const std::string device = "dev" + std::to_string(i);
                while (!stop)
                    if (tailscope::sendLiveRecord("INFO", device,
                                                  "a live record of moderate size") ==
                        tailscope::SendResult::Handled)
                        ++sent;
                ++finished;
            });
        QElapsedTimer sinceTick;
        qint64 worst = 0;
        QTimer tick;
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout,
                         [&] { worst = std::max(worst, sinceTick.restart() - 5); });
        const auto start = Clock::now();
        sinceTick.start();
        tick.start();
        while (Clock::now() - start < std::chrono::seconds(3)) QApplication::processEvents();
        const double elapsed = seconds(Clock::now() - start);
        const std::uint64_t count = sent;
        stop = true;
        // Serve the senders' last records so that they can end.
        while (finished < senders) QApplication::processEvents();
        for (auto& t : threads) t.join();
        rate = static_cast<double>(count) / elapsed;
        worstStallMs = static_cast<double>(worst);
    }
    std::error_code ec;
    stdfs::remove_all(dir, ec);
    state.counters["records_per_s"] = rate;
    state.counters["worst_stall_ms"] = worstStallMs;
    std::printf(
        "live: %d sender threads, %.0f records/s into the window, longest stall of the "
        "window's thread %.1f ms (limit 50 ms)\n",
        senders, rate, worstStallMs);
}
BENCHMARK(BM_LiveRecordsIntoWindow)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
