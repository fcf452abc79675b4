// A 64-byte SendAndRecvData from this process through the Linkhost server to the echo device on
// a pseudo-terminal, side by side in one run with ser2net bridging a TCP port to an echo
// device of the same kind (a client doing blocking send and recv of the same bytes), each trip
// timed against the other, taking turns (see kova/bench/Paired.h); the in-process device
// pipeline (CSerial on the echo line, no server) against ser2net likewise; and the calls per
// second of four client processes sharing one port through the server (plain SendAndRecvData,
// no exclusive section: the calls, not whose answer is whose, are counted). Prints the ratios
// and the throughput. Not a test: it asserts nothing.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Ser2netBridge.h"
#include "kova/bench/Paired.h"
#include "kova/bench/Spawn.h"
#include "kova/com/activation.h"
#include "kova/com/server.h"
#include "kova/fs.h"
#include "kova/sim/echo_device.h"
#include "linkhost/IComm.h"
#include "linkhost/serial/Serial.h"

namespace {

namespace stdfs = std::filesystem;
using namespace linkhost;
using kova::bench::Ser2netBridge;

constexpr int kBlock = 64;
constexpr int kTimeoutMs = 2000;
constexpr std::uint32_t kBaud = 115200;
constexpr int kServerPort = 1;     // the line the server and the in-process pipeline use
constexpr int kReferencePort = 2;  // the line ser2net bridges
constexpr int kClients = 4;
constexpr int kSharedSeconds = 5;

using kova::bench::spawn;
using kova::bench::waitFor;

tComInfo lineSettings(int port) {
    tComInfo s{};
    s.iComID = static_cast<std::uint32_t>(port);
    s.BaudRate = kBaud;
    s.ByteSize = 8;
    s.ReadIntervalTimeout = 100;
    return s;
}

// A Comm object of the server configured for the server's echo line; null when that failed.
kova::com::ComPtr<IComm> openComm() {
    kova::com::ComPtr<IComm> comm;
    if (kova::com::createInstance(kCommProgId, &comm, kova::com::CLSCTX_LOCAL_SERVER) !=
        kova::com::S_OK)
        return nullptr;
    tCommCfg2 record{};
    record.eCommType = COMM_COM;
    record.unCommInfo.sComInfo = lineSettings(kServerPort);
    record.pcExtern = nullptr;
    if (comm->InitComm2(record, 0) != kova::com::S_OK) return nullptr;
    return comm;
}

// One SendAndRecvData of 64 bytes, and RecvData for the rest when the answer came in pieces.
bool serverTrip(IComm* comm, unsigned char* out, unsigned char* in) {
    int got = 0;
    if (comm->SendAndRecvData(kBlock, out, kBlock, &got, in, kTimeoutMs, 0) != kova::com::S_OK)
        return false;
    while (got < kBlock) {
        int more = 0;
        if (comm->RecvData(kBlock - got, &more, in + got, kTimeoutMs) != kova::com::S_OK)
            return false;
        got += more;
    }
    return true;
}

// Everything the run shares: a system root of its own, the two echo lines and ser2net. Made in
// main before the benchmark pins its thread, so the helpers' processes are free to use any CPU.
class Setup {
  public:
    static Setup& instance() { return *current_; }
    static void start() { current_.reset(new Setup()); }
    static void end() { current_.reset(); }

    const stdfs::path& dir() const { return dir_; }
    kova::sim::EchoDevice& serverLine() { return *serverLine_; }
    kova::sim::EchoDevice& referenceLine() { return *referenceLine_; }
    Ser2netBridge& ser2net() { return *ser2net_; }
    // Empty when the server is up; otherwise why not.
    const std::string& serverProblem() const { return serverProblem_; }

    ~Setup() {
        keeper_ = nullptr;
        kova::com::shutdownRuntime();
        ser2net_.reset();
        serverLine_.reset();
        referenceLine_.reset();
        std::error_code ec;
        stdfs::remove_all(dir_, ec);
    }

  private:
    Setup() {
        char dir[] = "/tmp/kova-bench-linkhost-XXXXXX";
        if (::mkdtemp(dir)) dir_ = dir;
        ::setenv("KOVA_ROOT", dir, 1);
        serverLine_ =
            std::make_unique<kova::sim::EchoDevice>(kova::sim::EchoOptions{.port = kServerPort});
        referenceLine_ =
            std::make_unique<kova::sim::EchoDevice>(kova::sim::EchoOptions{.port = kReferencePort});
        ser2net_ =
            std::make_unique<Ser2netBridge>(dir_ / "ser2net", referenceLine_->linePath(), kBaud);
        if (!ser2net_->running())
            std::fprintf(stderr, "ser2net reference: %s\n", ser2net_->problem().c_str());
        startServer();
    }

    // This run's copy of the server (its trace file lands beside it), registered in the run's
    // root and started by a first Comm object that keeps it up for the whole run.
    void startServer() {
        const stdfs::path built = kova::fs::moduleDirectory() / "linkhost";
        const stdfs::path server = dir_ / "bin" / "linkhost";
        std::error_code ec;
        stdfs::create_directories(server.parent_path(), ec);
        stdfs::copy_file(built, server, ec);
        if (ec || waitFor(spawn({server.string(), "/RegServer"})) != 0) {
            serverProblem_ = "the server " + built.string() + " could not be registered";
            return;
        }
        kova::com::setServerStartTimeout(std::chrono::seconds(60));
        if (kova::com::createInstance(kCommProgId, &keeper_, kova::com::CLSCTX_LOCAL_SERVER) !=
            kova::com::S_OK)
            serverProblem_ = "the server could not be activated";
    }

    static std::unique_ptr<Setup> current_;
    stdfs::path dir_;
    std::unique_ptr<kova::sim::EchoDevice> serverLine_;
    std::unique_ptr<kova::sim::EchoDevice> referenceLine_;
    std::unique_ptr<Ser2netBridge> ser2net_;
    kova::com::ComPtr<IComm> keeper_;
    std::string serverProblem_;
};

std::unique_ptr<Setup> Setup::current_;

// The reference: a client of ser2net doing blocking send() and recv() of 64 bytes.
class Ser2netClient {
  public:
    Ser2netClient() {
        if (Setup::instance().ser2net().running())
            fd_ = kova::bench::connectLoopback(Setup::instance().ser2net().port());
        std::fill(std::begin(out_), std::end(out_), 'e');
    }
    ~Ser2netClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    Ser2netClient(const Ser2netClient&) = delete;
    Ser2netClient& operator=(const Ser2netClient&) = delete;

    bool valid() const { return fd_ >= 0; }
    bool operator()() {
        if (::send(fd_, out_, kBlock, MSG_NOSIGNAL) != kBlock) return false;
        for (int got = 0; got < kBlock;) {
            const ssize_t n = ::recv(fd_, in_ + got, static_cast<std::size_t>(kBlock - got), 0);
            if (n <= 0) return false;
            got += static_cast<int>(n);
        }
        return true;
    }

  private:
    int fd_ = -1;
    char out_[kBlock];
    char in_[kBlock];
};

// A requester that takes no unasked data (nobody listens in this benchmark).
class Requester : public CRequester {
  public:
    bool FireDataReceived(std::int32_t, const unsigned char*, char*) override { return false; }
};

// (b) The device pipeline in this process: CSerial's write request and read requests on the
// server's echo line, as the Comm object issues them, without the server and its transport.
void InProcessVsSer2net(benchmark::State& state) {
    Ser2netClient reference;
    if (!reference.valid()) return state.SkipWithError("ser2net is not reachable");
    Setup::instance().serverLine();
    const tComInfo settings = lineSettings(kServerPort);
    CSerial* device = CSerial::CreateInstance(&settings);
    Requester requester;
    if (device == nullptr || !device->open(&requester)) {
        if (device) device->Release();
        return state.SkipWithError("the serial device did not open");
    }
    unsigned char out[kBlock];
    unsigned char in[kBlock];
    std::fill(std::begin(out), std::end(out), 'e');
    auto trip = [&] {
        std::uint32_t n = 0;
        if (device->Write(&requester, out, kBlock, &n, 10000, 0, nullptr) != 0) return false;
        for (std::uint32_t got = 0; got < kBlock; got += n)
            if (device->Read(&requester, in + got, kBlock - got, &n, kTimeoutMs, 0) != 0)
                return false;
        return true;
    };
    kova::bench::runPaired(state, trip, std::ref(reference));
    device->close(&requester);
    device->Release();
}

// The server end to end: SendAndRecvData from this process against ser2net.
void ServerVsSer2net(benchmark::State& state) {
    if (!Setup::instance().serverProblem().empty())
        return state.SkipWithError(Setup::instance().serverProblem().c_str());
    Ser2netClient reference;
    if (!reference.valid()) return state.SkipWithError("ser2net is not reachable");
    auto comm = openComm();
    if (!comm) return state.SkipWithError("the server did not open the line");
    unsigned char out[kBlock];
    unsigned char in[kBlock];
    std::fill(std::begin(out), std::end(out), 'e');
    kova::bench::runPaired(
        state, [&] { return serverTrip(comm.get(), out, in); }, std::ref(reference));
    comm->CloseComm();
}

// A client process of the shared run: round trips for `seconds`, the count on standard output.
int sharedClient(int seconds) {
    // Free of the parent's pinning: four clients on one CPU would measure the pinning.
    cpu_set_t all;
    CPU_ZERO(&all);
    for (int cpu = 0; cpu < get_nprocs_conf() && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &all);
    ::sched_setaffinity(0, sizeof all, &all);
    long long trips = 0;
    {
        auto comm = openComm();
        if (!comm) return 2;
        unsigned char out[kBlock];
        unsigned char in[kBlock];
        std::fill(std::begin(out), std::end(out), 'e');
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            int got = 0;
            if (comm->SendAndRecvData(kBlock, out, kBlock, &got, in, kTimeoutMs, 0) !=
                kova::com::S_OK)
                return 3;
            ++trips;
        }
        comm->CloseComm();
    }
    kova::com::shutdownRuntime();
    std::printf("%lld\n", trips);
    return 0;
}

// Four client processes sharing the server's line: SendAndRecvData calls per second in all.
void SharedPort(benchmark::State& state) {
    if (!Setup::instance().serverProblem().empty())
        return state.SkipWithError(Setup::instance().serverProblem().c_str());
    const std::string self = kova::fs::modulePath().string();
    for (auto _ : state) {
        std::vector<FILE*> clients;
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < kClients; ++c) {
            const std::string command =
                "'" + self + "' --shared-client " + std::to_string(kSharedSeconds);
            clients.push_back(::popen(command.c_str(), "r"));
        }
        long long trips = 0;
        bool failed = false;
        for (FILE* pipe : clients) {
            long long n = 0;
            failed = failed || !pipe || std::fscanf(pipe, "%lld", &n) != 1;
            trips += n;
            if (pipe) failed = ::pclose(pipe) != 0 || failed;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (failed) return state.SkipWithError("a client process failed");
        state.counters["calls_per_s"] = static_cast<double>(trips) / kSharedSeconds;
    }
}

BENCHMARK(ServerVsSer2net)->Name("xfer64/server")->MinTime(2.0);
BENCHMARK(InProcessVsSer2net)->Name("xfer64/in_process")->MinTime(2.0);
BENCHMARK(SharedPort)->Name("xfer64/shared_port")->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--shared-client") == 0)
        return sharedClient(std::atoi(argv[2]));
    benchmark::Initialize(&argc, argv);
    Setup::start();
    const int cpu = kova::bench::pinToOneCpu();
    std::printf("pinned to CPU %d (-1: not pinned); %s\n", cpu,
                kova::bench::loadAverages().c_str());
    kova::bench::PairedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printComparison("xfer64/server",
                             "64-byte SendAndRecvData, a client process through the server",
                             "linkhost", "ser2net", 1.0);
    reporter.printComparison("xfer64/in_process",
                             "64-byte send and receive, the device pipeline in this process",
                             "pipeline", "ser2net", 1.0);
    if (const auto* shared = reporter.find("xfer64/shared_port")) {
        const auto calls = shared->find("calls_per_s");
        if (calls != shared->end())
            std::printf("64-byte SendAndRecvData, %d client processes on one port: %.0f calls/s\n",
                        kClients, calls->second.value);
    }
    // Every byte of both contenders went through its echo device (not a tty echo of the line).
    std::printf("bytes the echo devices received: server line %zu, ser2net line %zu\n",
                Setup::instance().serverLine().receivedCount(),
                Setup::instance().referenceLine().receivedCount());
    std::printf("%s\n", kova::bench::loadAverages().c_str());
    Setup::end();
    benchmark::Shutdown();
    return 0;
}
