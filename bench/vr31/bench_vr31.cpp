// Round trip of command 'A' with the simulated module on a pseudo-terminal: through OVR31Dev
// (frame, handshake, checks, unpacking) against the bare minimum for the same bytes in the same
// run: write the 14-byte frame, read the 2-byte ACK, write ENQ, read the 15-byte reply with plain
// blocking calls. Prints the ratio; the goal is <= 1.2.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kova/bench/TimesReporter.h"
#include "kova/sim/vr31/Simulator.h"
#include "vr31driver/OVR31Dev.h"

namespace {

namespace sim = kova::sim::vr31;

constexpr int kPort = 8;

// A temporary system root with the simulated module on com8, for the whole run.
class Fixture {
  public:
    Fixture() {
        char dir[] = "/tmp/kova-bench-vr31-XXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp");
        root_ = dir;
        ::setenv("KOVA_ROOT", dir, 1);
        module_ = std::make_unique<sim::Simulator>(sim::Scenario{}, kPort);
    }
    ~Fixture() {
        module_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::filesystem::path& line() const { return module_->linePath(); }

  private:
    std::filesystem::path root_;
    std::unique_ptr<sim::Simulator> module_;
};

Fixture* gFixture = nullptr;

void BM_DriverCommandA(benchmark::State& state) {
    OVR31Dev dev;
    if (dev.iOpenSerial(kPort, 19200) != 0) return state.SkipWithError("cannot open com8");
    tReturnData ret;
    for (auto _ : state) {
        if (dev.iCommand_A(&ret) != 0 || ret.cStatus != 's') {
            state.SkipWithError("command A failed");
            break;
        }
        benchmark::DoNotOptimize(ret.usMacState);
    }
    dev.vCloseComm();
}

bool writeAll(int fd, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool readAll(int fd, unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

void BM_BlockingCallsSameBytes(benchmark::State& state) {
    const int fd = ::open(gFixture->line().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return state.SkipWithError("cannot open the line");
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B19200);
    ::tcsetattr(fd, TCSANOW, &tio);
    unsigned char frame[14] = {0x10, 0x02, 0x07, 0x00, 'A', 26, 1, 1, 12, 0, 0, 0x10, 0x03, 0};
    for (int i = 0; i < 13; ++i) frame[13] ^= frame[i];
    const unsigned char enquiry[2] = {0x10, 0x05};
    unsigned char ack[2], reply[15];
    for (auto _ : state) {
        if (!writeAll(fd, frame, sizeof frame) || !readAll(fd, ack, sizeof ack) ||
            !writeAll(fd, enquiry, sizeof enquiry) || !readAll(fd, reply, sizeof reply) ||
            reply[4] != 'A') {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    ::close(fd);
}

// Repeated and compared by their medians: both sides wait on another thread (the module's), so
// one busy moment of the machine would otherwise decide the ratio.
// The repetitions of the two are interleaved at random (see main).
BENCHMARK(BM_BlockingCallsSameBytes)
    ->UseRealTime()
    ->MinTime(0.2)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DriverCommandA)
    ->UseRealTime()
    ->MinTime(0.2)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

void printRatio(const kova::bench::TimesReporter& reporter) {
    const auto* ref = reporter.find("BM_BlockingCallsSameBytes");
    const auto* driver = reporter.find("BM_DriverCommandA");
    if (!ref || !driver || ref->real <= 0 || ref->cpu <= 0) return;
    std::printf("ratio driver/blocking calls: real time %.3f (goal <= 1.2), CPU time %.3f\n",
                driver->real / ref->real, driver->cpu / ref->cpu);
}

}  // namespace

int main(int argc, char** argv) {
    // Repetitions of the two benchmarks take turns, so that a busy spell of the machine falls on
    // both alike; a flag on the command line still decides.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    Fixture fixture;
    gFixture = &fixture;
    kova::bench::TimesReporter reporter("median");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatio(reporter);
    gFixture = nullptr;
    benchmark::Shutdown();
    return 0;
}
