// The serial device's request path against plain blocking write() and read() on the same
// pseudo-terminal in the same run: a 64-byte write-then-read through CSerial on the echo device,
// with one requester and with four requesters sharing the line, and the device's endpoint alone.
// Prints the ratio for one requester, how much of it the request pipeline adds, and the requests
// per second for four. Not a test: it asserts nothing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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

// A requester that takes no unasked data (nobody listens in this benchmark).
class Requester : public CRequester {
  public:
    bool FireDataReceived(std::int32_t, const unsigned char*, char*) override { return false; }
};

// The device shared by the threads of one benchmark run, open while the run lasts.
class SharedDevice {
  public:
    CSerial* Acquire(benchmark::State& state, CRequester* requester) {
        std::lock_guard lock(m_mutex);
        if (m_users++ == 0) {
            EchoDevice();
            tComInfo s{};
            s.iComID = kPort;
            s.BaudRate = 115200;
            s.ByteSize = 8;
            s.ReadIntervalTimeout = 100;
            m_device = CSerial::CreateInstance(&s);
        }
        if (m_device == nullptr || !m_device->open(requester)) {
            state.SkipWithError("the serial device did not open");
            return nullptr;
        }
        return m_device;
    }
    void Release(CRequester* requester) {
        std::lock_guard lock(m_mutex);
        if (m_device) m_device->close(requester);
        if (--m_users == 0 && m_device) {
            m_device->Release();
            m_device = nullptr;
        }
    }

  private:
    std::mutex m_mutex;
    int m_users = 0;
    CSerial* m_device = nullptr;
};

SharedDevice g_shared;

void SerialDevice(benchmark::State& state) {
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

// The device's own endpoint alone: the serial port's stream write and read, as the device calls
// them, without the request pipeline. Shows what the pipeline itself adds.
void Endpoint(benchmark::State& state) {
    EchoDevice();
    CSerialPort port;
    if (port.Open("\\\\.\\COM1", kova::io::kGenericRead | kova::io::kGenericWrite, 0, true) != 0)
        return state.SkipWithError("open failed");
    port.SetReadTimeout(100);
    unsigned char out[kBlock];
    unsigned char in[kBlock];
    std::fill(std::begin(out), std::end(out), 'e');
    std::int64_t failures = 0;
    for (auto _ : state) {
        std::uint32_t n = 0;
        if (port.StreamWrite(out, kBlock, &n, 10000, 0) != 0) ++failures;
        if (port.StreamRead(in, kBlock, &n, kReadTimeoutMs, CPacket::kPartial, nullptr) != 0)
            ++failures;
    }
    port.Close();
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = benchmark::Counter(static_cast<double>(failures));
}

// Reference: blocking write() and read() on the same pseudo-terminal.
void Blocking(benchmark::State& state) {
    const int fd = ::open(EchoDevice().linePath().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return state.SkipWithError("open failed");
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
    char out[kBlock];
    char in[kBlock];
    std::fill(std::begin(out), std::end(out), 'e');
    for (auto _ : state) {
        if (::write(fd, out, kBlock) != kBlock) {
            state.SkipWithError("write failed");
            break;
        }
        for (std::uint32_t got = 0; got < kBlock;) {
            const ssize_t n = ::read(fd, in + got, kBlock - got);
            if (n <= 0) {
                state.SkipWithError("read failed");
                break;
            }
            got += static_cast<std::uint32_t>(n);
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(SerialDevice)->Name("serial64/device")->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(Endpoint)->Name("serial64/endpoint")->UseRealTime();
BENCHMARK(Blocking)->Name("serial64/blocking")->UseRealTime();

// Keeps the median (or the single run) of each benchmark for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    struct Figures {
        double nsPerIteration = 0;
        double itemsPerSecond = 0;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && !median)) continue;
            if (!median && figures.count(run.run_name.str())) continue;
            Figures f;
            f.nsPerIteration = run.GetAdjustedRealTime();
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end()) f.itemsPerSecond = items->second.value;
            figures[run.run_name.str()] = f;
        }
    }
    const Figures* Find(const std::string& name) const {
        const auto it = figures.find(name);
        return it == figures.end() ? nullptr : &it->second;
    }
    std::map<std::string, Figures> figures;
};

}  // namespace

int main(int argc, char** argv) {
    // The machine is usually busy: interleave repetitions and compare medians unless the caller
    // chooses otherwise.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=9";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    if (argc == 1) args.insert(args.end(), {repetitions, interleave, aggregates});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto* one = reporter.Find("serial64/device/real_time/threads:1");
    const auto* four = reporter.Find("serial64/device/real_time/threads:4");
    const auto* blocking = reporter.Find("serial64/blocking/real_time");
    if (one && blocking)
        std::printf(
            "64-byte write-then-read, one requester: CSerial %.1f us, blocking %.1f us, "
            "ratio %.2f (goal <= 1.30)\n",
            one->nsPerIteration / 1000, blocking->nsPerIteration / 1000,
            one->nsPerIteration / blocking->nsPerIteration);
    const auto* endpoint = reporter.Find("serial64/endpoint/real_time");
    if (one && endpoint)
        std::printf(
            "  of which the request pipeline: CSerial %.1f us, its endpoint alone %.1f us, "
            "ratio %.2f; the endpoint against blocking: ratio %.2f\n",
            one->nsPerIteration / 1000, endpoint->nsPerIteration / 1000,
            one->nsPerIteration / endpoint->nsPerIteration,
            blocking ? endpoint->nsPerIteration / blocking->nsPerIteration : 0.0);
    if (four && blocking)
        std::printf(
            "64-byte write-then-read, four requesters on one line: %.0f requests/s "
            "(blocking, one caller: %.0f requests/s)\n",
            four->itemsPerSecond, blocking->itemsPerSecond);
    benchmark::Shutdown();
    return 0;
}
