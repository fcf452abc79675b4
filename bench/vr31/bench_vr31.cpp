// Round trip of command 'A' with the simulated module on a pseudo-terminal: through OVR31Dev
// (frame, handshake, checks, unpacking) against the bare minimum for the same bytes in the same
// run: write the 14-byte frame, read the 2-byte ACK, write ENQ, read the 15-byte reply with plain
// blocking calls. The two take turns exchange by exchange (see kova/bench/Paired.h). Prints the
// ratio; the goal is <= 1.2.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

#include "kova/bench/Paired.h"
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

// The reference: the same bytes with blocking calls on a descriptor of the same line, made raw
// before the driver opens it (the line's settings are the driver's from then on).
class BlockingExchange {
  public:
    BlockingExchange() : fd_(::open(gFixture->line().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B19200);
        ::tcsetattr(fd_, TCSANOW, &tio);
        for (int i = 0; i < 13; ++i) frame_[13] ^= frame_[i];
    }
    ~BlockingExchange() {
        if (fd_ >= 0) ::close(fd_);
    }
    BlockingExchange(const BlockingExchange&) = delete;
    BlockingExchange& operator=(const BlockingExchange&) = delete;
    bool valid() const { return fd_ >= 0; }
    bool operator()() {
        static constexpr unsigned char kEnquiry[2] = {0x10, 0x05};
        unsigned char ack[2];
        unsigned char reply[15];
        const bool ok = writeAll(fd_, frame_, sizeof frame_) && readAll(fd_, ack, sizeof ack) &&
                        writeAll(fd_, kEnquiry, sizeof kEnquiry) &&
                        readAll(fd_, reply, sizeof reply) && reply[4] == 'A';
        benchmark::DoNotOptimize(reply);
        return ok;
    }

  private:
    int fd_;
    unsigned char frame_[14] = {0x10, 0x02, 0x07, 0x00, 'A', 26, 1, 1, 12, 0, 0, 0x10, 0x03, 0};
};

void commandA(benchmark::State& state) {
    BlockingExchange blocking;
    if (!blocking.valid()) return state.SkipWithError("cannot open the line");
    OVR31Dev dev;
    if (dev.iOpenSerial(kPort, 19200) != 0) return state.SkipWithError("cannot open com8");
    tReturnData ret;
    auto driver = [&] {
        const bool ok = dev.iCommand_A(&ret) == 0 && ret.cStatus == 's';
        benchmark::DoNotOptimize(ret.usMacState);
        return ok;
    };
    kova::bench::runPaired(state, driver, std::ref(blocking));
    dev.vCloseComm();
}

BENCHMARK(commandA)->Name("commandA")->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int cpu = kova::bench::pinToOneCpu();
    std::printf("pinned to CPU %d (-1: not pinned); %s\n", cpu,
                kova::bench::loadAverages().c_str());
    Fixture fixture;
    gFixture = &fixture;
    kova::bench::PairedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printComparison("commandA", "command 'A'", "driver", "blocking calls", 1.20);
    std::printf("%s\n", kova::bench::loadAverages().c_str());
    gFixture = nullptr;
    benchmark::Shutdown();
    return 0;
}
