// A board channel against a plain COM link in the same run: a 64-byte write-then-read through a
// CSerialEx channel of the comboard simulator (frames, acknowledgements and the board's reader
// thread, BoardIntervalTime 0) against the same through a CSerial on the echo device, trip by
// trip, taking turns (kova/bench/Paired.h); and the frames per second of four channels busy at
// once. Prints the ratio and the throughput. Not a test: it asserts nothing.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "kova/bench/Paired.h"
#include "kova/sim/comboard_device.h"
#include "kova/sim/echo_device.h"
#include "linkhost/serial/Comboard.h"
#include "linkhost/serial/SerialEx.h"
#include "linkhost/serial/SerialOptions.h"

namespace {

using namespace linkhost;

constexpr std::uint32_t kEchoPort = 1;
constexpr std::uint32_t kBoardPort = 2;
constexpr std::uint32_t kBlock = 64;
constexpr std::uint32_t kReadTimeoutMs = 2000;
constexpr int kBusyChannels = 4;

// The two simulators, for the whole run, in a system root of the run's own.
void StartDevices() {
    static const bool started = [] {
        char dir[] = "/tmp/kova-bench-comboard-XXXXXX";
        if (::mkdtemp(dir)) ::setenv("KOVA_ROOT", dir, 1);
        static kova::sim::EchoDevice echo({.port = static_cast<int>(kEchoPort)});
        static kova::sim::ComboardDevice board({.port = static_cast<int>(kBoardPort)});
        GetSerialOptions().boardIntervalTime.store(0);
        return true;
    }();
    (void)started;
}

tComInfo Line(std::uint32_t port) {
    tComInfo s{};
    s.iComID = port;
    s.BaudRate = 19200;
    s.ByteSize = 8;
    s.ReadIntervalTimeout = 100;
    return s;
}

class Requester : public CRequester {
  public:
    bool FireDataReceived(std::int32_t, const unsigned char*, char*) override { return false; }
};

// Write 64 bytes, read the 64 that come back.
template <class Device>
bool RoundTrip(Device* device, CRequester* who, const unsigned char* out, unsigned char* in) {
    std::uint32_t n = 0;
    if (device->Write(who, out, kBlock, &n, 10000, 0, nullptr) != 0) return false;
    for (std::uint32_t got = 0; got < kBlock; got += n)
        if (device->Read(who, in + got, kBlock - got, &n, kReadTimeoutMs, 0) != 0) return false;
    return true;
}

void ChannelVsComPort(benchmark::State& state) {
    StartDevices();
    Requester requester;
    const tComInfo echoLine = Line(kEchoPort);
    const tComInfo boardLine = Line(kBoardPort);
    CSerial* serial = CSerial::CreateInstance(&echoLine);
    CSerialEx* channel = CSerialEx::CreateInstance(&boardLine, 1, 19200, 8, 0, 1);
    if (serial && channel && serial->open(&requester) && channel->open(&requester)) {
        unsigned char out[kBlock];
        unsigned char in[kBlock];
        std::fill(std::begin(out), std::end(out), 'c');
        kova::bench::runPaired(
            state, [&] { return RoundTrip(channel, &requester, out, in); },
            [&] { return RoundTrip(serial, &requester, out, in); });
        channel->close(&requester);
        serial->close(&requester);
    } else {
        state.SkipWithError("a device did not open");
    }
    if (channel) channel->Release();
    if (serial) serial->Release();
}

// Four channels of one board, each with its own thread: round trips (two frames each) per second.
void FourChannelsBusy(benchmark::State& state) {
    StartDevices();
    Requester requester;
    const tComInfo boardLine = Line(kBoardPort);
    CSerialEx* channel =
        CSerialEx::CreateInstance(&boardLine, 1 + state.thread_index(), 19200, 8, 0, 1);
    std::int64_t failures = 0;
    if (channel && channel->open(&requester)) {
        unsigned char out[kBlock];
        unsigned char in[kBlock];
        std::fill(std::begin(out), std::end(out), 'b');
        for (auto _ : state)
            if (!RoundTrip(channel, &requester, out, in)) ++failures;
        channel->close(&requester);
    } else {
        state.SkipWithError("the channel did not open");
    }
    if (channel) channel->Release();
    state.SetItemsProcessed(state.iterations() * 2);  // a frame out and a frame back
    state.counters["failures"] = benchmark::Counter(static_cast<double>(failures));
}

BENCHMARK(ChannelVsComPort)->Name("comboard64/channel")->MinTime(3.0);
BENCHMARK(FourChannelsBusy)
    ->Name("comboard64/four")
    ->Threads(kBusyChannels)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int cpu = kova::bench::pinToOneCpu();
    std::printf("pinned to CPU %d (-1: not pinned); %s\n", cpu,
                kova::bench::loadAverages().c_str());
    kova::bench::PairedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printComparison("comboard64/channel",
                             "64-byte write-then-read, board channel vs plain COM link",
                             "CSerialEx", "CSerial", 1.30);
    if (const auto* four = reporter.find("comboard64/four")) {
        const auto items = four->find("items_per_second");
        if (items != four->end())
            std::printf("four channels busy on one board: %.0f frames/s\n", items->second.value);
    }
    std::printf("%s\n", kova::bench::loadAverages().c_str());
    benchmark::Shutdown();
    return 0;
}
