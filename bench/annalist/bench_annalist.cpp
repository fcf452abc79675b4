// Benchmarks of the log server, each beside its reference in the same run:
//  - end to end: 4 client processes send records of 100 bytes (catalogue 1) through the server
//    as fast as they can, until all are on disk; reference: rsyslog with a private
//    configuration and socket writing one file (skipped when rsyslogd is not installed);
//  - the writer in this process (manager, queue, batches, files) against plain appends of the
//    same lines in the same batches;
//  - one hrLog call to the server (median and 99th percentile) against hrSetConfig, a call
//    that does nothing, as the transport's floor.
// ANNALIST_BENCH_RECORDS sets the records per client process (default 200,000).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LogConfig.h"
#include "LogManager.h"
#include "annalist/IAnnalist.h"
#include "kova/bench/Spawn.h"
#include "kova/com/activation.h"
#include "kova/com/server.h"
#include "kova/fs.h"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 4;
// With the three widths above this sums to 137 bytes per line on disk.
constexpr std::size_t kRecordBytes = 100;
// date, time, device "cN", level word, four separators and CR LF around 100 bytes of data.
constexpr std::size_t kLineBytes = 10 + 8 + 2 + 7 + 4 * 2 + 2 + kRecordBytes;

// An unset, non-numeric, zero or negative value falls back to 200,000.
int recordsPerClient() {
    const char* env = std::getenv("ANNALIST_BENCH_RECORDS");
    return env && std::atoi(env) > 0 ? std::atoi(env) : 200000;
}

// The index keeps each line distinct. resize pads with 'x' to exactly kRecordBytes, so every
// payload is 100 bytes.
std::string payload(int i) {
    std::string s = "record " + std::to_string(i) + " ";
    s.resize(kRecordBytes, 'x');
    return s;
}

// Figures kept for the summary line.
std::map<std::string, double> gFigures;

using kova::bench::spawn;
using kova::bench::waitFor;

// The bytes of every file in `dir`: one stat per file (a run makes a few), whatever their size.
std::uintmax_t bytesIn(const stdfs::path& dir) {
    std::uintmax_t total = 0;
    std::error_code ec;
    // A missing directory sets `ec` and yields 0, which is what the poll sees before the first
    // file appears.
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        total += it->file_size(ec);
    return total;
}

// Waits until `done` holds (polling); false after `limit`.
template <class F>
bool pollUntil(F done, std::chrono::seconds limit = 600s) {
    // The deadline is checked only after `done` fails, so a condition that becomes true at the
    // limit is still missed until the next check.
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A temporary system root with this run's copy of the server and its configuration, registered.
class Setup {
  public:
    // Created lazily by the first benchmark that needs it, so every benchmark in a run shares one
    // temporary root and one registered server.
    static Setup& instance() {
        if (!current_) current_.reset(new Setup());
        return *current_;
    }
    // Ends the run's server and removes the temporary root.
    static void end() { current_.reset(); }
    const stdfs::path& dir() const { return dir_; }
    // Same place as FileName in the [bench] section of the configuration written below, so
    // clearLogs and bytesIn look where the server writes.
    stdfs::path logDir() const { return kova::fs::hostPath("d:\\log"); }
    void clearLogs() {
        std::error_code ec;
        stdfs::remove_all(logDir(), ec);
    }

    // The runtime is shut down first so the server can exit. The root is removed only after its
    // process is gone from /proc, or after 30 s.
    ~Setup() {
        kova::com::shutdownRuntime();
        pollUntil([&] { return !serverRunning(); }, 30s);
        std::error_code ec;
        stdfs::remove_all(dir_, ec);
    }

  private:
    Setup() {
        // mkdtemp replaces the XXXXXX in place, so the buffer must be writable.
        char dir[] = "/tmp/kova-bench-annalist-XXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp");
        dir_ = dir;
        ::setenv("KOVA_ROOT", dir, 1);
        server_ = dir_ / "bin" / "annalist";
        stdfs::create_directories(server_.parent_path());
        // Runs a copy placed under the temporary root, next to its own configuration file.
        stdfs::copy_file(kova::fs::moduleDirectory() / "annalist", server_);
        // Lines end in CR LF.
        std::ofstream(server_.parent_path() / "KovaAnnalist.cfg")
            << "[bench]\r\nFileName=d:\\log\\bench.txt\r\nMaxQueueCount=200\r\nMaxFileSize="
               "10240\r\n"
               "MaxFreeDisk=1\r\n";
        // The copy registers itself. A non-zero exit aborts the whole run, because no benchmark
        // that needs the server could work.
        if (waitFor(spawn({server_.string(), "/RegServer"})) != 0)
            throw std::runtime_error("cannot register the server");
        // Leaves room for a slow first start.
        kova::com::setServerStartTimeout(60s);
    }
    // A process matches only if its exe link equals this run's copy exactly, so other annalist
    // servers on the host are ignored. Unreadable links set `ec` and never match.
    bool serverRunning() const {
        for (const auto& e : stdfs::directory_iterator("/proc")) {
            std::error_code ec;
            if (stdfs::read_symlink(e.path() / "exe", ec) == server_) return true;
        }
        return false;
    }

    static std::unique_ptr<Setup> current_;
    stdfs::path dir_;
    stdfs::path server_;
};

std::unique_ptr<Setup> Setup::current_;

kova::com::ComPtr<annalist::IAnnalist> connect(const std::string& device) {
    kova::com::ComPtr<annalist::IAnnalist> log;
    // Uses section "bench", the one named in the configuration. Returns null if either creation or
    // registration fails.
    if (kova::com::createInstance(annalist::kAnnalistProgId, &log,
                                  kova::com::CLSCTX_LOCAL_SERVER) != kova::com::S_OK ||
        log->hrInitLog(kova::com::Bstr(u"bench").get(), kova::com::Bstr::fromUtf8(device).get()) !=
            kova::com::S_OK)
        return nullptr;
    return log;
}

// ---- end to end ------------------------------------------------------------------------------

// The client process of the end-to-end run.
int annalistClient(const std::string& device, int records) {
    // The exit codes tell apart where a client stopped: 2 connect, 3 a hrLog call, 4 the final
    // write or close.
    auto log = connect(device);
    if (!log) return 2;
    for (int i = 0; i < records; ++i)
        if (log->hrLog(kova::com::Bstr::fromUtf8(payload(i)).get(), 1, 1) != kova::com::S_OK)
            return 3;
    const bool ok = log->hrWriteAllLog() == kova::com::S_OK && log->hrCloseLog() == kova::com::S_OK;
    // The reference is released before the runtime shuts down.
    log = nullptr;
    kova::com::shutdownRuntime();
    return ok ? 0 : 4;
}

void BM_EndToEndAnnalist(benchmark::State& state) {
    Setup& setup = Setup::instance();
    const int records = recordsPerClient();
    // With the default 200,000 records: 4 * 200,000 * 137 = 109,600,000 bytes.
    const std::uintmax_t expected = std::uintmax_t{kClients} * records * kLineBytes;
    const std::string self = kova::fs::modulePath().string();
    for (auto _ : state) {
        state.PauseTiming();
        setup.clearLogs();
        // Holding this connection keeps the server running between client processes, and its
        // start-up stays outside the measured time.
        auto keeper = connect("keeper");  // the server is up before the clock starts
        if (!keeper) {
            state.SkipWithError("cannot reach the server");
            return;
        }
        state.ResumeTiming();
        // The measured span runs from spawning the clients until the bytes are on disk, not merely
        // until the clients return.
        const auto start = Clock::now();
        std::vector<pid_t> clients;
        for (int c = 0; c < kClients; ++c)
            clients.push_back(
                spawn({self, "--client", "c" + std::to_string(c), std::to_string(records)}));
        for (pid_t p : clients)
            if (waitFor(p) != 0) state.SkipWithError("a client failed");
        if (!pollUntil([&] { return bytesIn(setup.logDir()) >= expected; }))
            state.SkipWithError("the records did not all reach the disk");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        // Computed even after a skip, so a failed run can still leave a figure.
        gFigures["annalist_e2e"] = kClients * records / seconds;
        state.counters["records_per_s"] = gFigures["annalist_e2e"];
        state.PauseTiming();
        keeper->hrCloseLog();
        keeper = nullptr;
        state.ResumeTiming();
    }
}

// rsyslog's client: syslog datagrams on its private socket.
int syslogClient(const std::string& socketPath, const std::string& device, int records) {
    // Datagrams each carry one whole record, so no framing is needed.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
    for (int i = 0; i < records; ++i) {
        // <14> is the syslog priority for facility user (1*8) plus severity informational (6).
        const std::string msg = "<14>" + device + ": " + payload(i);
        // A full socket buffer while the daemon drains reports EAGAIN or ENOBUFS. The loop retries
        // until the datagram is accepted, so no record is dropped on the client side.
        while (::send(fd, msg.data(), msg.size(), 0) < 0)
            if (errno != EINTR && errno != EAGAIN && errno != ENOBUFS) return 3;
    }
    ::close(fd);
    return 0;
}

// An empty result means the rsyslog reference is skipped.
std::string rsyslogd() {
    for (const char* p : {"/usr/sbin/rsyslogd", "/sbin/rsyslogd", "/usr/bin/rsyslogd"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

// Counts the lines of a file that only grows, reading just the bytes added since the last
// look: the check runs every few milliseconds beside the daemon it waits for, so it must not
// re-read the whole file each time.
class LineCounter {
  public:
    explicit LineCounter(stdfs::path file) : file_(std::move(file)) {}
    ~LineCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    LineCounter(const LineCounter&) = delete;
    LineCounter& operator=(const LineCounter&) = delete;

    std::size_t count() {
        // Opened on first use, because the daemon creates the file only when the first record
        // arrives. Until then the count is 0.
        if (fd_ < 0) fd_ = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return 0;
        char buffer[1 << 16];
        for (;;) {
            // The descriptor's offset carries over between calls, so each call reads only what was
            // appended since the last one.
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // Only complete lines count: a line still being written is counted once its '\n'
            // arrives.
            lines_ += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
        }
        return lines_;
    }

  private:
    stdfs::path file_;
    int fd_ = -1;
    std::size_t lines_ = 0;
};

void BM_EndToEndRsyslog(benchmark::State& state) {
    const std::string daemon = rsyslogd();
    if (daemon.empty()) {
        state.SkipWithError("rsyslogd is not installed: the rsyslog reference is skipped");
        return;
    }
    const stdfs::path dir = Setup::instance().dir() / "rsyslog";
    const int records = recordsPerClient();
    const std::string self = kova::fs::modulePath().string();
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        // Each iteration starts a fresh daemon on an empty directory, so the output file holds
        // only this run's lines.
        stdfs::remove_all(dir, ec);
        stdfs::create_directories(dir);
        const auto socketPath = dir / "log.sock";
        const auto out = dir / "out.log";
        // The configuration turns off the system socket and listens only on a private one. A
        // rate-limit interval of 0 disables rate limiting, and every message goes to one file.
        std::ofstream(dir / "rsyslog.conf")
            << "global(workDirectory=\"" << dir.string() << "\")\n"
            << "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
            << "input(type=\"imuxsock\" Socket=\"" << socketPath.string()
            << "\" RateLimit.Interval=\"0\")\n"
            << "*.* action(type=\"omfile\" file=\"" << out.string() << "\")\n";
        // -n keeps the daemon in the foreground as a child, so waitFor can reap it.
        const pid_t daemonPid = spawn({daemon, "-n", "-f", (dir / "rsyslog.conf").string(), "-i",
                                       (dir / "rsyslog.pid").string()});
        // Clients are started only once the socket exists, otherwise their connect would fail.
        if (!pollUntil([&] { return stdfs::exists(socketPath); }, 30s)) {
            ::kill(daemonPid, SIGKILL);
            waitFor(daemonPid);
            state.SkipWithError("rsyslogd did not open its socket");
            return;
        }
        state.ResumeTiming();
        const auto start = Clock::now();
        std::vector<pid_t> clients;
        for (int c = 0; c < kClients; ++c)
            clients.push_back(spawn({self, "--syslog-client", socketPath.string(),
                                     "c" + std::to_string(c), std::to_string(records)}));
        for (pid_t p : clients)
            if (waitFor(p) != 0) state.SkipWithError("a client failed");
        // Lines are counted instead of bytes because rsyslog formats lines differently from the
        // annalist server.
        const std::size_t expected = static_cast<std::size_t>(kClients) * records;
        LineCounter lines(out);
        if (!pollUntil([&] { return lines.count() >= expected; }))
            state.SkipWithError("the records did not all reach the disk");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        gFigures["rsyslog_e2e"] = expected / seconds;
        state.counters["records_per_s"] = gFigures["rsyslog_e2e"];
        state.PauseTiming();
        ::kill(daemonPid, SIGTERM);
        waitFor(daemonPid);
        state.ResumeTiming();
    }
}

// ---- the writer in this process ------------------------------------------------------------

constexpr int kInProcessRecords = 100000;

void BM_WriterInProcess(benchmark::State& state) {
    Setup& setup = Setup::instance();
    // The same queue count and file size as the server's [bench] section, here driven directly
    // without the transport.
    auto clock = std::make_shared<annalist::SystemClock>();
    annalist::WriterContext context;
    context.clock = clock;
    context.diagnostics = std::make_shared<annalist::DiagnosticLog>(clock);
    annalist::LogSectionConfig section;
    section.fileName = "d:\\log\\inproc.txt";
    section.maxQueueCount = 200;
    section.maxFileSize = 10240;
    annalist::LogManager manager(annalist::LogConfig({}, {{"bench", section}}), context);
    std::vector<std::string> data;
    // Payloads are built once, outside the measured loop.
    for (int i = 0; i < kInProcessRecords; ++i) data.push_back(payload(i));
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup.clearLogs();
        // A new client per iteration, because the previous one was closed at the end of its
        // iteration.
        const annalist::ClientKey client = manager.newClientKey();
        manager.initLog(client, "bench", "c0");
        state.ResumeTiming();
        const auto start = Clock::now();
        for (const std::string& d : data) manager.logText(client, d, 1, 1, false);
        manager.closeLog(client);  // ends the writer, which writes what it holds in the background
        manager.finishWriters();   // and waits for that
        // Times are summed across iterations and divided once at the end to give records per
        // second.
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.SetItemsProcessed(state.iterations() * kInProcessRecords);
    gFigures["writer"] = static_cast<double>(state.iterations()) * kInProcessRecords / seconds;
}

// The same lines, formatted and appended in batches of 200 with one write each.
void BM_AppendReference(benchmark::State& state) {
    Setup& setup = Setup::instance();
    // Same device, priority, catalogue and data as the writer benchmark, so both produce identical
    // lines.
    std::vector<annalist::LogRecord> records;
    for (int i = 0; i < kInProcessRecords; ++i) {
        annalist::LogRecord r;
        r.catalog = 1;
        r.device = "c0";
        r.priority = 1;
        r.data = payload(i);
        records.push_back(std::move(r));
    }
    annalist::SystemClock clock;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup.clearLogs();
        stdfs::create_directories(setup.logDir());
        const std::string file = (setup.logDir() / "plain.txt").string();
        state.ResumeTiming();
        const auto start = Clock::now();
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
        std::string buffer;
        for (std::size_t i = 0; i < records.size(); ++i) {
            // Stamping and formatting stay inside the measured time, as they do in the writer.
            records[i].stamp(clock.now());
            records[i].appendFormatted(buffer);
            // Flushes every 200 lines, matching the queue count of 200, plus the remainder:
            // 100,000 records give 500 writes.
            if ((i + 1) % 200 == 0 || i + 1 == records.size()) {
                if (::write(fd, buffer.data(), buffer.size()) < 0)
                    state.SkipWithError("write failed");
                buffer.clear();
            }
        }
        ::close(fd);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.SetItemsProcessed(state.iterations() * kInProcessRecords);
    gFigures["append"] = static_cast<double>(state.iterations()) * kInProcessRecords / seconds;
}

// ---- one call ----------------------------------------------------------------------------------

template <class Call>
void latency(benchmark::State& state, const char* name, Call call) {
    // Called only to ensure the server copy is registered before connecting.
    Setup::instance();
    auto log = connect("latency");
    if (!log) {
        state.SkipWithError("cannot reach the server");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        // Each call is timed on its own, so percentiles can be taken afterwards.
        const auto t0 = Clock::now();
        const kova::com::HRESULT hr = call(log.get());
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (hr != kova::com::S_OK) state.SkipWithError("the call failed");
    }
    log->hrCloseLog();
    std::sort(micros.begin(), micros.end());
    if (micros.empty()) return;
    const double median = micros[micros.size() / 2];
    // For 20,000 samples, the median is index 10,000 and p99 is index 19,800. The min keeps small
    // sample counts in range.
    const double p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    gFigures[std::string(name) + "_median"] = median;
    gFigures[std::string(name) + "_p99"] = p99;
}

void BM_HrLogCall(benchmark::State& state) {
    // The string is built outside the timed lambda, so only the call is measured.
    const kova::com::Bstr text = kova::com::Bstr::fromUtf8(payload(0));
    latency(state, "hrLog", [&](annalist::IAnnalist* log) { return log->hrLog(text.get(), 1, 1); });
}

void BM_NoEffectCallReference(benchmark::State& state) {
    // One string serves as both arguments.
    const kova::com::Bstr name = kova::com::Bstr::fromUtf8("name");
    latency(state, "hrSetConfig",
            [&](annalist::IAnnalist* log) { return log->hrSetConfig(name.get(), name.get()); });
}

// One iteration each: an iteration spawns processes and waits for the disk, and its time is set by
// hand from the wall clock.
BENCHMARK(BM_EndToEndAnnalist)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EndToEndRsyslog)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterInProcess)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendReference)->UseRealTime()->Unit(benchmark::kMillisecond);
// A fixed count gives every percentile the same number of samples as its reference.
BENCHMARK(BM_HrLogCall)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoEffectCallReference)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void printSummary() {
    // A missing figure reads as 0, which suppresses its line or marks rsyslog as not measured.
    auto figure = [](const std::string& key) {
        auto it = gFigures.find(key);
        return it == gFigures.end() ? 0.0 : it->second;
    };
    std::printf("\nSummary\n");
    if (figure("annalist_e2e") > 0) {
        std::printf("  end to end, %d clients: annalist %.0f records/s", kClients,
                    figure("annalist_e2e"));
        if (figure("rsyslog_e2e") > 0)
            std::printf(", rsyslog %.0f records/s, ratio %.2f (goal >= 1.0)\n",
                        figure("rsyslog_e2e"), figure("annalist_e2e") / figure("rsyslog_e2e"));
        else
            std::printf(", rsyslog not measured (rsyslogd is not installed)\n");
    }
    if (figure("writer") > 0 && figure("append") > 0)
        std::printf(
            "  writer in this process: %.0f records/s, plain appends of the same lines %.0f "
            "records/s, ratio %.2f\n",
            figure("writer"), figure("append"), figure("writer") / figure("append"));
    if (figure("hrLog_median") > 0)
        std::printf(
            "  one hrLog call: median %.1f us, p99 %.1f us; hrSetConfig (transport floor): "
            "median %.1f us, p99 %.1f us; median ratio %.2f\n",
            figure("hrLog_median"), figure("hrLog_p99"), figure("hrSetConfig_median"),
            figure("hrSetConfig_p99"),
            figure("hrSetConfig_median") > 0 ? figure("hrLog_median") / figure("hrSetConfig_median")
                                             : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    // The binary re-spawns itself as client processes. These modes are recognised before
    // benchmark::Initialize, which would otherwise see their arguments.
    if (argc == 4 && std::string(argv[1]) == "--client")
        return annalistClient(argv[2], std::atoi(argv[3]));
    if (argc == 5 && std::string(argv[1]) == "--syslog-client")
        return syslogClient(argv[2], argv[3], std::atoi(argv[4]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The server is stopped and the temporary root removed before the summary is printed.
    Setup::end();
    printSummary();
    return 0;
}
