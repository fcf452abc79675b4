// The I/O layer's overlapped path against plain blocking write()/read() and send()/recv() on the
// same devices in the same run: a 64-byte round trip through the echo device on a
// pseudo-terminal, and a 4 KiB echo over a loopback TCP connection. Each iteration times one
// round trip of each kind back to back, so both see the same machine load; the medians and their
// ratio are reported as counters and in a summary at the end. Not a test: it asserts nothing.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kova/io/io.h"
#include "kova/sim/echo_device.h"

namespace {

using namespace kova;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 1;
constexpr std::uint32_t kSerialBlock = 64;
constexpr std::uint32_t kTcpBlock = 4096;

// A system root of the run's own, removed at exit (after the device that lives in it).
class RunRoot {
  public:
    RunRoot() {
        char dir[] = "/tmp/kova-bench-io-XXXXXX";
        if (::mkdtemp(dir)) {
            path_ = dir;
            ::setenv("KOVA_ROOT", dir, 1);
        }
    }
    ~RunRoot() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }

  private:
    std::filesystem::path path_;
};

// One echo device for the whole run.
sim::EchoDevice& echoDevice() {
    static RunRoot root;
    static sim::EchoDevice device({.port = kPort});
    return device;
}

// A loopback echo server on plain blocking sockets, one thread per connection, the same for
// both contenders.
class TcpEcho {
  public:
    TcpEcho() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 8);
        socklen_t len = sizeof address_;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &len);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~TcpEcho() {
        stopping_.store(true);
        ::shutdown(listener_, SHUT_RDWR);  // ends the accept
        acceptor_.join();
        std::lock_guard lock(mu_);
        for (int c : connections_) ::shutdown(c, SHUT_RDWR);
        for (auto& t : servers_) t.join();
        for (int c : connections_) ::close(c);
        ::close(listener_);
    }
    const sockaddr_in& address() const { return address_; }

  private:
    void acceptLoop() {
        for (;;) {
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0 || stopping_.load()) {
                if (c >= 0) ::close(c);
                return;
            }
            const int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lock(mu_);
            connections_.push_back(c);
            servers_.emplace_back([c] {
                std::vector<char> buffer(65536);
                for (;;) {
                    const ssize_t n = ::recv(c, buffer.data(), buffer.size(), 0);
                    if (n <= 0) return;
                    if (::send(c, buffer.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                        return;
                }
            });
        }
    }

    int listener_ = -1;
    sockaddr_in address_{};
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<int> connections_;    // guarded by mu_
    std::list<std::thread> servers_;  // guarded by mu_
};

TcpEcho& tcpEcho() {
    static TcpEcho echo;
    return echo;
}

// How the overlapped contender awaits its completions: in GetOverlappedResult on the handle
// (records without events), or as the system's I/O objects do, in an alertable wait for the
// record's event followed by GetOverlappedResult without waiting.
enum Wait { kResultWait = 0, kEventWait = 1 };

sync::Event eventFor(Wait wait) {
    return wait == kEventWait ? sync::Event::create(sync::ResetMode::Manual, false) : sync::Event{};
}

bool await(const io::IoHandle& handle, io::Overlapped& record, std::uint32_t* bytes) {
    if (record.event.valid()) {
        std::uint32_t result = 0;
        do {
            result = sync::waitForSingle(record.event, sync::kInfinite, true);
        } while (result == sync::kWaitIoCompletion);
        if (result != sync::kWaitObject0) return false;
        return io::getOverlappedResult(handle, &record, bytes, false);
    }
    return io::getOverlappedResult(handle, &record, bytes, true);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

template <typename Trip>
bool timed(Trip& trip, std::vector<double>* times) {
    const auto start = Clock::now();
    if (!trip()) return false;
    times->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    return true;
}

// Times `overlapped` and `blocking` round trips alternately, taking turns at going first (the
// tail of one trip must not always burden the same contender), and reports their medians.
template <typename Overlapped, typename Blocking>
void paired(benchmark::State& state, std::uint32_t block, Overlapped overlapped,
            Blocking blocking) {
    std::vector<double> mine;
    std::vector<double> reference;
    bool overlappedFirst = true;
    for (auto _ : state) {
        const bool ok = overlappedFirst ? timed(overlapped, &mine) && timed(blocking, &reference)
                                        : timed(blocking, &reference) && timed(overlapped, &mine);
        if (!ok) return state.SkipWithError("round trip failed");
        overlappedFirst = !overlappedFirst;
    }

    const double a = median(mine);
    const double b = median(reference);
    state.counters["overlapped_us"] = a;
    state.counters["blocking_us"] = b;
    state.counters["ratio"] = b > 0 ? a / b : 0;
    state.counters["overlapped_MBps"] = a > 0 ? block / a : 0;
    state.counters["blocking_MBps"] = b > 0 ? block / b : 0;
}

void serialRoundTrip(benchmark::State& state) {
    const Wait wait = static_cast<Wait>(state.range(0));
    echoDevice();
    // The records outlive the handle: closing it ends what is still running (after a failure).
    io::Overlapped reading(eventFor(wait));
    io::Overlapped writing(eventFor(wait));
    io::IoHandle line = io::createFile("\\\\.\\COM1", io::kGenericRead | io::kGenericWrite, 0,
                                       io::kOpenExisting, io::kFileFlagOverlapped);
    // The reference: blocking write() and read() on the same pseudo-terminal.
    const int fd = ::open(echoDevice().linePath().c_str(), O_RDWR | O_NOCTTY);
    if (!line.valid() || fd < 0) return state.SkipWithError("open failed");
    char out[kSerialBlock];
    char in[kSerialBlock];
    std::fill(std::begin(out), std::end(out), 'e');
    // Overlapped: the read is started first, then the write; the read's completion ends the trip.
    auto overlappedTrip = [&] {
        std::uint32_t got = 0;
        while (got < kSerialBlock) {
            std::uint32_t n = 0;
            const bool now = io::readFile(line, in + got, kSerialBlock - got, &n, &reading);
            if (!now && lastError() != err::kIoPending) return false;
            if (got == 0 && !io::writeFile(line, out, kSerialBlock, nullptr, &writing) &&
                lastError() != err::kIoPending)
                return false;
            if (!now && !await(line, reading, &n)) return false;
            got += n;
        }
        std::uint32_t n = 0;
        return await(line, writing, &n);
    };
    auto blockingTrip = [&] {
        if (::write(fd, out, kSerialBlock) != kSerialBlock) return false;
        for (std::uint32_t got = 0; got < kSerialBlock;) {
            const ssize_t n = ::read(fd, in + got, kSerialBlock - got);
            if (n <= 0) return false;
            got += static_cast<std::uint32_t>(n);
        }
        return true;
    };
    paired(state, kSerialBlock, overlappedTrip, blockingTrip);
    ::close(fd);
}

void tcpRoundTrip(benchmark::State& state) {
    const Wait wait = static_cast<Wait>(state.range(0));
    const sockaddr_in to = tcpEcho().address();
    const int one = 1;
    io::Overlapped receiving(eventFor(wait));
    io::Overlapped sending(eventFor(wait));
    io::IoHandle s = io::createSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (!io::connectSocket(s, reinterpret_cast<const sockaddr*>(&to), sizeof to))
        return state.SkipWithError("connect failed");
    io::setSockOpt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The reference: blocking send() and recv() on a plain socket to the same server.
    const int plain = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(plain, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return state.SkipWithError("connect failed");
    ::setsockopt(plain, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> out(kTcpBlock, 't');
    std::vector<char> in(kTcpBlock);
    auto overlappedTrip = [&] {
        std::uint32_t got = 0;
        bool sent = false;
        while (got < kTcpBlock) {
            io::WsaBuf b{kTcpBlock - got, in.data() + got};
            std::uint32_t flags = 0;
            std::uint32_t n = 0;
            const bool now = io::wsaRecv(s, {&b, 1}, &n, &flags, &receiving);
            if (!now && lastError() != err::kIoPending) return false;
            if (!sent) {
                io::WsaBuf o{kTcpBlock, out.data()};
                if (!io::wsaSend(s, {&o, 1}, nullptr, 0, &sending) &&
                    lastError() != err::kIoPending)
                    return false;
                sent = true;
            }
            if (!now && !await(s, receiving, &n)) return false;
            if (n == 0) return false;
            got += n;
        }
        std::uint32_t n = 0;
        return await(s, sending, &n);
    };
    auto blockingTrip = [&] {
        if (::send(plain, out.data(), kTcpBlock, 0) != kTcpBlock) return false;
        for (std::uint32_t got = 0; got < kTcpBlock;) {
            const ssize_t n = ::recv(plain, in.data() + got, kTcpBlock - got, 0);
            if (n <= 0) return false;
            got += static_cast<std::uint32_t>(n);
        }
        return true;
    };
    paired(state, kTcpBlock, overlappedTrip, blockingTrip);
    ::close(plain);
}

// Argument: kResultWait or kEventWait.
BENCHMARK(serialRoundTrip)->Name("serial64")->Arg(kResultWait)->Arg(kEventWait)->MinTime(2.0);
BENCHMARK(tcpRoundTrip)->Name("tcp4k")->Arg(kResultWait)->Arg(kEventWait)->MinTime(2.0);

// Keeps each run's counters so that main can print the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (!run.error_occurred) counters[run.benchmark_name()] = run.counters;
    }
    std::map<std::string, benchmark::UserCounters> counters;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::pair<const char*, const char*> names[] = {
        {"serial64/0/min_time:2.000", "64-byte round trip through the echo device, result wait"},
        {"serial64/1/min_time:2.000", "64-byte round trip through the echo device, event wait"},
        {"tcp4k/0/min_time:2.000", "4 KiB echo over loopback TCP, result wait"},
        {"tcp4k/1/min_time:2.000", "4 KiB echo over loopback TCP, event wait"},
    };
    for (const auto& [key, title] : names) {
        const auto it = reporter.counters.find(key);
        if (it == reporter.counters.end()) continue;
        auto c = it->second;
        std::printf(
            "%s: overlapped %.1f us, blocking %.1f us (medians), ratio %.2f (goal <= 1.30); "
            "%.1f MB/s vs %.1f MB/s\n",
            title, c["overlapped_us"].value, c["blocking_us"].value, c["ratio"].value,
            c["overlapped_MBps"].value, c["blocking_MBps"].value);
    }
    benchmark::Shutdown();
    return 0;
}
