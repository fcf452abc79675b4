// The I/O layer's overlapped path against plain blocking write()/read() and send()/recv() on the
// same devices in the same run: a 64-byte round trip through the echo device on a
// pseudo-terminal, and a 4 KiB echo over a loopback TCP connection. Prints the ratios at the end.
// Not a test: it asserts nothing.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kova/io/io.h"
#include "kova/sim/echo_device.h"

namespace {

using namespace kova;

constexpr int kPort = 1;
constexpr std::uint32_t kSerialBlock = 64;
constexpr std::uint32_t kTcpBlock = 4096;

// One echo device for the whole run, in a system root of the run's own.
sim::EchoDevice& echoDevice() {
    static const bool rooted = [] {
        char dir[] = "/tmp/kova-bench-io-XXXXXX";
        if (::mkdtemp(dir)) ::setenv("KOVA_ROOT", dir, 1);
        return true;
    }();
    (void)rooted;
    static sim::EchoDevice device({.port = kPort});
    return device;
}

void failed(benchmark::State& state, const char* what) {
    state.SkipWithError((std::string(what) + " failed: " + std::to_string(lastError())).c_str());
}

// How the caller waits for its overlapped operations: on the record's event (a sync wait), or in
// GetOverlappedResult on the handle (records without events).
sync::Event eventFor(const benchmark::State& state) {
    return state.range(0) ? sync::Event::create(sync::ResetMode::Manual, false) : sync::Event{};
}

// Overlapped: the read is started first, then the write; the read's completion ends the trip.
void serialOverlapped(benchmark::State& state) {
    echoDevice();
    // The records outlive the handle: closing it ends what is still running (after a failure).
    io::Overlapped reading(eventFor(state));
    io::Overlapped writing(eventFor(state));
    io::IoHandle line = io::createFile("\\\\.\\COM1", io::kGenericRead | io::kGenericWrite, 0,
                                       io::kOpenExisting, io::kFileFlagOverlapped);
    if (!line.valid()) return failed(state, "open");
    char out[kSerialBlock];
    char in[kSerialBlock];
    std::fill(std::begin(out), std::end(out), 'e');
    for (auto _ : state) {
        std::uint32_t got = 0;
        while (got < kSerialBlock) {
            std::uint32_t n = 0;
            const bool now = io::readFile(line, in + got, kSerialBlock - got, &n, &reading);
            if (!now && lastError() != err::kIoPending) return failed(state, "readFile");
            if (got == 0 && !io::writeFile(line, out, kSerialBlock, nullptr, &writing) &&
                lastError() != err::kIoPending)
                return failed(state, "writeFile");
            if (!now && !io::getOverlappedResult(line, &reading, &n, true))
                return failed(state, "read result");
            got += n;
        }
        std::uint32_t n = 0;
        if (!io::getOverlappedResult(line, &writing, &n, true)) return failed(state, "write");
    }
    state.SetBytesProcessed(state.iterations() * kSerialBlock);
}

// Reference: blocking write() and read() on the same pseudo-terminal.
void serialBlocking(benchmark::State& state) {
    const int fd = ::open(echoDevice().linePath().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return failed(state, "open");
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
    char out[kSerialBlock];
    char in[kSerialBlock];
    std::fill(std::begin(out), std::end(out), 'e');
    for (auto _ : state) {
        if (::write(fd, out, kSerialBlock) != kSerialBlock) return failed(state, "write");
        for (std::uint32_t got = 0; got < kSerialBlock;) {
            const ssize_t n = ::read(fd, in + got, kSerialBlock - got);
            if (n <= 0) return failed(state, "read");
            got += static_cast<std::uint32_t>(n);
        }
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * kSerialBlock);
}

// A loopback echo server on plain blocking sockets, the same for both sides of the comparison.
class TcpEcho {
  public:
    TcpEcho() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        socklen_t len = sizeof address_;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &len);
        thread_ = std::thread([this] { serve(); });
    }
    ~TcpEcho() {
        // The server looks at the flag after each connection; one more connection wakes it.
        stopping_.store(true);
        const int stop = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(stop, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
        ::close(stop);
        thread_.join();
        ::close(listener_);
    }
    const sockaddr_in& address() const { return address_; }

  private:
    void serve() {
        for (;;) {
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0 || stopping_.load()) {
                if (c >= 0) ::close(c);
                return;
            }
            const int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::vector<char> buffer(65536);
            for (;;) {
                const ssize_t n = ::recv(c, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                if (::send(c, buffer.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
            }
            ::close(c);
        }
    }

    int listener_ = -1;
    sockaddr_in address_{};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

TcpEcho& tcpEcho() {
    static TcpEcho echo;
    return echo;
}

void tcpOverlapped(benchmark::State& state) {
    io::Overlapped receiving(eventFor(state));
    io::Overlapped sending(eventFor(state));
    io::IoHandle s = io::createSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in to = tcpEcho().address();
    if (!io::connectSocket(s, reinterpret_cast<const sockaddr*>(&to), sizeof to))
        return failed(state, "connect");
    const int one = 1;
    io::setSockOpt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> out(kTcpBlock, 't');
    std::vector<char> in(kTcpBlock);
    for (auto _ : state) {
        std::uint32_t got = 0;
        bool sent = false;
        while (got < kTcpBlock) {
            io::WsaBuf b{kTcpBlock - got, in.data() + got};
            std::uint32_t flags = 0;
            std::uint32_t n = 0;
            const bool now = io::wsaRecv(s, {&b, 1}, &n, &flags, &receiving);
            if (!now && lastError() != err::kIoPending) return failed(state, "WSARecv");
            if (!sent) {
                io::WsaBuf o{kTcpBlock, out.data()};
                if (!io::wsaSend(s, {&o, 1}, nullptr, 0, &sending) &&
                    lastError() != err::kIoPending)
                    return failed(state, "WSASend");
                sent = true;
            }
            if (!now && !io::wsaGetOverlappedResult(s, &receiving, &n, true, nullptr))
                return failed(state, "receive");
            if (n == 0) return failed(state, "peer closed");
            got += n;
        }
        std::uint32_t n = 0;
        if (!io::wsaGetOverlappedResult(s, &sending, &n, true, nullptr))
            return failed(state, "send");
    }
    state.SetBytesProcessed(state.iterations() * kTcpBlock);
}

void tcpBlocking(benchmark::State& state) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = tcpEcho().address();
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return failed(state, "connect");
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> out(kTcpBlock, 't');
    std::vector<char> in(kTcpBlock);
    for (auto _ : state) {
        if (::send(s, out.data(), kTcpBlock, 0) != kTcpBlock) return failed(state, "send");
        for (std::uint32_t got = 0; got < kTcpBlock;) {
            const ssize_t n = ::recv(s, in.data() + got, kTcpBlock - got, 0);
            if (n <= 0) return failed(state, "recv");
            got += static_cast<std::uint32_t>(n);
        }
    }
    ::close(s);
    state.SetBytesProcessed(state.iterations() * kTcpBlock);
}

// Argument 0: completion awaited in GetOverlappedResult; 1: on the record's event.
BENCHMARK(serialOverlapped)->Name("serial64/overlapped")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(serialBlocking)->Name("serial64/blocking")->UseRealTime();
BENCHMARK(tcpOverlapped)->Name("tcp4k/overlapped")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(tcpBlocking)->Name("tcp4k/blocking")->UseRealTime();

// Remembers each benchmark's time per iteration and throughput, so that main can print ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    struct Figures {
        double nsPerIteration = 0;
        double bytesPerSecond = 0;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // With repetitions only the medians count; a single run counts as it is.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && !median)) continue;
            if (!median && figures.count(run.run_name.str())) continue;
            Figures f;
            f.nsPerIteration = run.GetAdjustedRealTime();
            const auto bytes = run.counters.find("bytes_per_second");
            if (bytes != run.counters.end()) f.bytesPerSecond = bytes->second.value;
            figures[run.run_name.str()] = f;
        }
    }
    std::map<std::string, Figures> figures;
};

}  // namespace

int main(int argc, char** argv) {
    // The machine this runs on is usually busy: interleave repetitions of the contenders and
    // compare medians, unless the caller chooses otherwise.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=9";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    if (argc == 1) args.insert(args.end(), {repetitions, interleave, aggregates});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const std::string& name, const std::string& mine,
                     const std::string& reference) {
        const auto a = reporter.figures.find(mine);
        const auto b = reporter.figures.find(reference);
        if (a == reporter.figures.end() || b == reporter.figures.end()) return;
        std::printf("%s: overlapped %.1f us, blocking %.1f us, ratio %.2f (goal <= 1.30)",
                    name.c_str(), a->second.nsPerIteration / 1000, b->second.nsPerIteration / 1000,
                    a->second.nsPerIteration / b->second.nsPerIteration);
        if (a->second.bytesPerSecond > 0)
            std::printf("; %.1f MB/s vs %.1f MB/s", a->second.bytesPerSecond / 1e6,
                        b->second.bytesPerSecond / 1e6);
        std::printf("\n");
    };
    for (const auto& [arg, how] : {std::pair{"0", "result wait"}, std::pair{"1", "event wait"}}) {
        ratio(std::string("64-byte round trip through the echo device, ") + how,
              std::string("serial64/overlapped/") + arg + "/real_time",
              "serial64/blocking/real_time");
        ratio(std::string("4 KiB echo over loopback TCP, ") + how,
              std::string("tcp4k/overlapped/") + arg + "/real_time", "tcp4k/blocking/real_time");
    }
    benchmark::Shutdown();
    return 0;
}
