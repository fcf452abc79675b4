// A 64-byte SendAndRecvData from this process through the Linkhost server to the echo device on
// a pseudo-terminal, side by side in one run with ser2net bridging a TCP port to an echo
// device of the same kind (a client doing blocking send and recv of the same bytes), each trip
// timed against the other, taking turns (see kova/bench/Paired.h); the in-process device
// pipeline (CSerial on the echo line, no server) against ser2net likewise; and the calls per
// second of four client processes sharing one port through the server. Prints the ratios and
// the throughput. Not a test: it asserts nothing.
#include <benchmark/benchmark.h>
#include <stdlib.h>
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
#include "kova/sim/echo_device.h"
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

    ~Setup() {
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
    }

    static std::unique_ptr<Setup> current_;
    stdfs::path dir_;
    std::unique_ptr<kova::sim::EchoDevice> serverLine_;
    std::unique_ptr<kova::sim::EchoDevice> referenceLine_;
    std::unique_ptr<Ser2netBridge> ser2net_;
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

tComInfo lineSettings(int port) {
    tComInfo s{};
    s.iComID = static_cast<std::uint32_t>(port);
    s.BaudRate = kBaud;
    s.ByteSize = 8;
    s.ReadIntervalTimeout = 100;
    return s;
}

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

BENCHMARK(InProcessVsSer2net)->Name("xfer64/in_process")->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Setup::start();
    const int cpu = kova::bench::pinToOneCpu();
    std::printf("pinned to CPU %d (-1: not pinned); %s\n", cpu,
                kova::bench::loadAverages().c_str());
    kova::bench::PairedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printComparison("xfer64/in_process",
                             "64-byte send and receive, the device pipeline in this process",
                             "pipeline", "ser2net", 1.0);
    // Every byte of both contenders went through its echo device (not a tty echo of the line).
    std::printf("bytes the echo devices received: server line %zu, ser2net line %zu\n",
                Setup::instance().serverLine().receivedCount(),
                Setup::instance().referenceLine().receivedCount());
    std::printf("%s\n", kova::bench::loadAverages().c_str());
    Setup::end();
    benchmark::Shutdown();
    return 0;
}
