// The serial device's request path against plain blocking write() and read() on the same
// pseudo-terminal in the same run: a 64-byte write-then-read through CSerial on the echo device,
// and through the device's endpoint alone, each timed trip by trip against the blocking calls,
// taking turns (see kova/bench/Paired.h); and the requests per second of four requesters sharing
// the line. Prints the ratios and the throughput. Not a test: it asserts nothing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

#include "SharedDevice.h"
#include "kova/bench/BlockingPeer.h"
#include "kova/bench/DeviceTrip.h"
#include "kova/bench/Paired.h"
#include "kova/io/handle.h"
#include "kova/sim/echo_device.h"
#include "linkhost/serial/Serial.h"

namespace {

using namespace linkhost;

constexpr std::uint32_t kPort = 1;
constexpr std::uint32_t kBlock = 64;
constexpr std::uint32_t kReadTimeoutMs = 2000;

// One echo device for the whole run, in a system root of the run's own.
kova::sim::EchoDevice& EchoDevice() {
    static const bool rooted = [] {
        char dir[] = "/tmp/kova-bench-serial-XXXXXX";
        if (::mkdtemp(dir)) ::setenv("KOVA_ROOT", dir, 1);
        return true;
    }();
    (void)rooted;
    static kova::sim::EchoDevice device({.port = static_cast<int>(kPort)});
    return device;
}

using Requester = kova::bench::RefusingRequester;

// The device shared by the threads of one benchmark run.
kova::bench::SharedDevice<CSerial> g_shared([] {
    EchoDevice();
    tComInfo s{};
    s.iComID = kPort;
    s.BaudRate = 115200;
    s.ByteSize = 8;
    s.ReadIntervalTimeout = 100;
    return CSerial::CreateInstance(&s);
});

// The blocking reference: write() and read() on a descriptor of the same pseudo-terminal, made
// raw before the device opens the line (the line's settings are the device's from then on).
class BlockingLine : public kova::bench::BlockingPeer {
  public:
    BlockingLine()
        : BlockingPeer(::open(EchoDevice().linePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC),
                       kBlock) {
        if (!valid()) return;
        termios t{};
        ::tcgetattr(fd(), &t);
        ::cfmakeraw(&t);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(fd(), TCSANOW, &t);
    }
};

// One requester's write-then-read through CSerial, against the blocking calls.
void SerialDeviceVsBlocking(benchmark::State& state) {
    BlockingLine blocking;
    if (!blocking.valid()) return state.SkipWithError("open failed");
    Requester requester;
    CSerial* device = g_shared.Acquire(state, &requester);
    unsigned char out[kBlock];
    unsigned char in[kBlock];
    std::fill(std::begin(out), std::end(out), 'e');
    auto trip = [&] {
        return kova::bench::writeThenRead(device, &requester, out, in, kBlock, kReadTimeoutMs);
    };
    if (device) kova::bench::runPaired(state, trip, std::ref(blocking));
    g_shared.Release(&requester);
}

// The device's own endpoint alone: the serial port's stream write and read, as the device calls
// them, without the request pipeline; shows what the pipeline itself adds.
void EndpointVsBlocking(benchmark::State& state) {
    BlockingLine blocking;
    if (!blocking.valid()) return state.SkipWithError("open failed");
    CSerialPort port;
    if (port.Open("\\\\.\\COM1", kova::io::kGenericRead | kova::io::kGenericWrite, 0, true) != 0)
        return state.SkipWithError("open failed");
    port.SetReadTimeout(100);
    unsigned char out[kBlock];
    unsigned char in[kBlock];
    std::fill(std::begin(out), std::end(out), 'e');
    auto trip = [&] {
        std::uint32_t n = 0;
        if (port.StreamWrite(out, kBlock, &n, 10000, 0) != 0) return false;
        return port.StreamRead(in, kBlock, &n, kReadTimeoutMs, CPacket::kPartial, nullptr) == 0 &&
               n == kBlock;
    };
    kova::bench::runPaired(state, trip, std::ref(blocking));
    port.Close();
}

// Four requesters sharing the line: requests per second.
void SharedLine(benchmark::State& state) {
    Requester requester;
    CSerial* device = g_shared.Acquire(state, &requester);
    unsigned char out[kBlock];
    unsigned char in[kBlock];
    std::fill(std::begin(out), std::end(out), 'e');
    std::int64_t failures = 0;
    if (device) {
        for (auto _ : state) {
            std::uint32_t n = 0;
            if (device->Write(&requester, out, kBlock, &n, 10000, 0, nullptr) != 0) ++failures;
            if (device->Read(&requester, in, kBlock, &n, kReadTimeoutMs, 0) != 0) ++failures;
        }
    }
    g_shared.Release(&requester);
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = benchmark::Counter(static_cast<double>(failures));
}

BENCHMARK(SerialDeviceVsBlocking)->Name("serial64/device")->MinTime(2.0);
BENCHMARK(EndpointVsBlocking)->Name("serial64/endpoint")->MinTime(2.0);
BENCHMARK(SharedLine)->Name("serial64/shared")->Threads(4)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int cpu = kova::bench::pinToOneCpu();
    std::printf("pinned to CPU %d (-1: not pinned); %s\n", cpu,
                kova::bench::loadAverages().c_str());
    kova::bench::PairedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printComparison("serial64/device", "64-byte write-then-read, one requester", "CSerial",
                             "blocking", 1.30);
    reporter.printComparison("serial64/endpoint", "  the device's endpoint alone", "endpoint",
                             "blocking", 1.30);
    if (const auto* four = reporter.find("serial64/shared")) {
        const auto items = four->find("items_per_second");
        if (items != four->end())
            std::printf("64-byte write-then-read, four requesters on one line: %.0f requests/s\n",
                        items->second.value);
    }
    std::printf("%s\n", kova::bench::loadAverages().c_str());
    benchmark::Shutdown();
    return 0;
}
