// bench_com: round trip of an out-of-process call carrying 16 bytes each way, against a
// ping-pong of 16 bytes over a Unix stream socket to another process, measured in the same
// run; calls per second with 1 and 4 client threads. Started with -Embedding the program is
// the benchmark's local server.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kova/com/activation.h"
#include "kova/com/marshal.h"
#include "kova/com/registration.h"
#include "kova/com/server.h"
#include "kova/fs.h"

namespace kova::com {

// Benchmarks a marshalled out-of-process call against a raw socket ping-pong. Run without
// -Embedding, main sets KOVA_ROOT to a fresh temporary root and registers CLSID_BenchEcho there
// with this executable as its local server. It then forks the echo processes, runs both benchmarks
// through SummaryReporter and prints ratios from the times the reporter kept. The forked echoes
// must be reaped before the summary, and the root is removed only after the server's socket file
// disappears.
struct IBenchEcho : IUnknown {
    static constexpr IID iid = guid("C41B6E20-7F3A-4D59-8E12-3A4B5C6D7E01");
    virtual HRESULT Exchange(int len, unsigned char* in, int max, int* outLen,
                             unsigned char* out) = 0;
};
inline constexpr CLSID CLSID_BenchEcho = guid("C41B6E20-7F3A-4D59-8E12-3A4B5C6D7E02");

// The descriptors follow Exchange's parameters in order; the array ones name other parameters by
// position: in names 0 (len), and out names 2 and 3 (max and outLen).
template <>
struct Marshal<IBenchEcho>
    : marshal::MethodTable<IBenchEcho,
                           marshal::Method<&IBenchEcho::Exchange, marshal::In, marshal::InArray<0>,
                                           marshal::In, marshal::Out, marshal::OutArray<2, 3>>> {};

class BenchEchoProxy final : public InterfaceProxy<IBenchEcho> {
  public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT Exchange(int len, unsigned char* in, int max, int* outLen,
                     unsigned char* out) override {
        return call<&IBenchEcho::Exchange>(len, in, max, outLen, out);
    }
};
// Registers the proxy during static initialization, so the client and the -Embedding server, being
// the same binary, both have it before main runs.
inline const bool kBenchMarshal = registerInterface<IBenchEcho, BenchEchoProxy>("IBenchEcho");

class BenchEcho : public ComObject<BenchEcho, IBenchEcho> {
  public:
    HRESULT Exchange(int len, unsigned char* in, int max, int* outLen,
                     unsigned char* out) override {
        // Copies at most max bytes: len 20 with max 16 copies 16 and reports 16.
        const int n = len < max ? len : max;
        std::memcpy(out, in, static_cast<std::size_t>(n));
        *outLen = n;
        return S_OK;
    }
};

}  // namespace kova::com

namespace {

using namespace kova::com;

constexpr int kBytes = 16;
// Sizes gRawSockets and the number of echo processes, so it must be at least the largest Threads()
// count used below, 4.
constexpr int kMaxThreads = 4;

// ---- the reference: 16 bytes to an echo process and back ------------------------------------
int gRawSockets[kMaxThreads] = {-1, -1, -1, -1};
std::vector<pid_t> gEchoes;

// Loops because a stream read may return fewer bytes than asked; EOF (0) or an error returns
// false.
bool readAll(int fd, unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::read(fd, p, n);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Gives each possible benchmark thread its own socketpair and forked echo child, so threads never
// share a stream. Each side closes the other's end, so the child sees EOF once the parent closes
// pair[0].
void startEchoProcesses() {
    for (int i = 0; i < kMaxThreads; ++i) {
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pair[0]);
            unsigned char buf[kBytes];
            while (readAll(pair[1], buf, kBytes))
                if (::write(pair[1], buf, kBytes) != kBytes) break;
            ::_exit(0);
        }
        ::close(pair[1]);
        gRawSockets[i] = pair[0];
        gEchoes.push_back(pid);
    }
}

void BM_UnixSocketPingPong(benchmark::State& state) {
    // thread_index() runs from 0 to the thread count minus 1, picking this thread's own echo
    // socket.
    const int fd = gRawSockets[state.thread_index()];
    unsigned char out[kBytes] = {1, 2, 3}, in[kBytes];
    for (auto _ : state) {
        if (::write(fd, out, kBytes) != kBytes || !readAll(fd, in, kBytes)) {
            state.SkipWithError("echo process failed");
            break;
        }
        benchmark::DoNotOptimize(in);
    }
    // kIsRate divides the iteration count by the elapsed time; the library sums user counters over
    // threads, so 4 threads report their combined rate.
    state.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// UseRealTime puts "/real_time" in the run name, which the lookup strings in main depend on.
BENCHMARK(BM_UnixSocketPingPong)->Threads(1)->Threads(4)->UseRealTime();

// ---- the component runtime: the same bytes through a proxy and a stub -------------------------
void BM_OutOfProcessCall(benchmark::State& state) {
    // Each client thread activates its own proxy; a failed activation skips that run instead of
    // timing nothing.
    ComPtr<IBenchEcho> echo;
    if (FAILED(createInstance(CLSID_BenchEcho, &echo, CLSCTX_LOCAL_SERVER))) {
        state.SkipWithError("activation failed");
        return;
    }
    unsigned char out[kBytes] = {1, 2, 3}, in[kBytes];
    int got = 0;
    echo->Exchange(kBytes, out, kBytes, &got, in);  // warm: the server's threads exist
    for (auto _ : state) {
        // A short reply counts as a failure as well, so every timed call moved all 16 bytes.
        if (echo->Exchange(kBytes, out, kBytes, &got, in) != S_OK || got != kBytes) {
            state.SkipWithError("call failed");
            break;
        }
        benchmark::DoNotOptimize(in);
    }
    state.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OutOfProcessCall)->Threads(1)->Threads(4)->UseRealTime();

// Remembers each run's time per call for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    // Records before forwarding to the console. Aggregates other than the mean are skipped, and
    // since run_name.str() carries no aggregate suffix, a mean overwrites the per-repetition
    // entries under the same key.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.error_occurred) continue;
            // With repetitions the mean of the repetitions stands for the benchmark.
            const bool mean = r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean";
            if (r.run_type == Run::RT_Aggregate && !mean) continue;
            const std::string name = r.run_name.str();
            // The time is per iteration in the run's unit, nanoseconds by default.
            perCallNs[name] = r.GetAdjustedRealTime();
            if (auto it = r.counters.find("calls/s"); it != r.counters.end())
                callsPerSecond[name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perCallNs;
    std::map<std::string, double> callsPerSecond;  // summed over the threads
};

int runServer() {
    LocalServer server;
    server.addClass(CLSID_BenchEcho, ClassFactory<BenchEcho>::create());
    // Returns 1 only when run fails, giving the launcher a nonzero exit code.
    return FAILED(server.run(std::chrono::milliseconds(500))) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "-Embedding") return runServer();

    // A private system root for the run, with the benchmark registered as its own server.
    char rootTemplate[] = "/tmp/kova-bench-com-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so rootTemplate holds the real path from here on.
    if (!::mkdtemp(rootTemplate)) return 1;
    ::setenv("KOVA_ROOT", rootTemplate, 1);
    ClassRegistration reg;
    reg.clsid = CLSID_BenchEcho;
    reg.description = "BenchEcho Class";
    reg.kind = ServerKind::Local;
    reg.serverPath = kova::fs::modulePath().string();
    if (FAILED(registerClass(reg))) return 1;
    startEchoProcesses();

    // Strips the library's own flags from argv.
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Closing the parent ends first gives each echo child EOF so it exits; waitpid before that
    // would block forever.
    for (int fd : gRawSockets) ::close(fd);
    for (pid_t pid : gEchoes) ::waitpid(pid, nullptr, 0);
    shutdownRuntime();

    // A missing run yields 0, which the check below treats as absent.
    auto find = [](const std::map<std::string, double>& m, const std::string& name) {
        auto it = m.find(name);
        return it == m.end() ? 0.0 : it->second;
    };
    const std::string com = "BM_OutOfProcessCall/real_time/threads:";
    const std::string raw = "BM_UnixSocketPingPong/real_time/threads:";
    // Nanoseconds become microseconds by /1000: 30000 ns against 20000 ns prints 30.00, 20.00,
    // ratio 1.50.
    const double com1 = find(reporter.perCallNs, com + "1");
    const double raw1 = find(reporter.perCallNs, raw + "1");
    if (com1 > 0 && raw1 > 0)
        std::printf(
            "\nround trip, 16 bytes each way, 1 thread: call %.2f us, socket ping-pong "
            "%.2f us, ratio %.2f (goal <= 1.5)\n",
            com1 / 1000, raw1 / 1000, com1 / raw1);
    for (const char* threads : {"1", "4"})
        std::printf("calls/s with %s client thread(s): %.0f (socket ping-pong %.0f)\n", threads,
                    find(reporter.callsPerSecond, com + threads),
                    find(reporter.callsPerSecond, raw + threads));
    // The server ends once idle; the root goes with it.
    std::error_code ec;
    // Polls up to 100 × 50 ms, 5 seconds, for the server's socket file to go before removing the
    // root.
    for (int i = 0;
         i < 100 && std::filesystem::exists(std::filesystem::path(rootTemplate) / "run" / "com" /
                                                (toString(CLSID_BenchEcho) + ".sock"),
                                            ec);
         ++i)
        ::usleep(50 * 1000);
    // Errors land in ec and are ignored, so a leftover root does not change the exit code.
    std::filesystem::remove_all(rootTemplate, ec);
    return 0;
}
