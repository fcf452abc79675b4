// The I/O layer's overlapped path against plain blocking write()/read() and send()/recv() on the
// same devices in the same run: a 64-byte round trip through the echo device on a
// pseudo-terminal, and a 4 KiB echo over a loopback TCP connection. Each iteration times one
// round trip of each kind back to back, taking turns at going first, so both see the same machine
// load; the medians and their ratio are reported as counters and in a summary at the end (see
// kova/bench/Paired.h). Both TCP contenders talk to the same server thread over connections set
// up alike (loopback, Nagle off at both ends, default buffers), so that the only difference is
// the calls. Not a test: it asserts nothing.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kova/bench/Paired.h"
#include "kova/io/io.h"
#include "kova/sim/echo_device.h"

namespace {

using namespace kova;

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

// A loopback echo server: one thread serving every connection with poll(), so that both
// contenders are answered by the same thread in the same way.
class TcpEcho {
  public:
    TcpEcho() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 8);
        socklen_t len = sizeof address_;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &len);
        server_ = std::thread([this] { serve(); });
    }
    ~TcpEcho() {
        stopping_.store(true);
        ::shutdown(listener_, SHUT_RDWR);  // wakes the poll
        server_.join();
        ::close(listener_);
    }
    const sockaddr_in& address() const { return address_; }

  private:
    void serve() {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        std::vector<char> buffer(65536);
        while (!stopping_.load()) {
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) {
                const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) break;  // shut down
                const int one = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                fds.push_back({c, POLLIN, 0});
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                const ssize_t n = ::recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n > 0 && sendAll(fds[i].fd, buffer.data(), static_cast<std::size_t>(n)))
                    continue;
                if (n < 0 && errno == EAGAIN) continue;
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i--));
            }
        }
        for (std::size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
    }
    static bool sendAll(int fd, const char* p, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    int listener_ = -1;
    sockaddr_in address_{};
    std::atomic<bool> stopping_{false};
    std::thread server_;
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
    bench::runPaired(state, overlappedTrip, blockingTrip);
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
    const int plain = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    bench::runPaired(state, overlappedTrip, blockingTrip);
    ::close(plain);
}

// Argument: kResultWait or kEventWait.
BENCHMARK(serialRoundTrip)->Name("serial64")->Arg(kResultWait)->Arg(kEventWait)->MinTime(2.0);
BENCHMARK(tcpRoundTrip)->Name("tcp4k")->Arg(kResultWait)->Arg(kEventWait)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int cpu = bench::pinToOneCpu();
    std::printf("pinned to CPU %d (-1: not pinned); %s\n", cpu, bench::loadAverages().c_str());
    bench::PairedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* names[][2] = {
        {"serial64/0", "64-byte round trip through the echo device, result wait"},
        {"serial64/1", "64-byte round trip through the echo device, event wait"},
        {"tcp4k/0", "4 KiB echo over loopback TCP, result wait"},
        {"tcp4k/1", "4 KiB echo over loopback TCP, event wait"},
    };
    for (const auto& [name, title] : names)
        reporter.printComparison(name, title, "overlapped", "blocking", 1.30);
    std::printf("%s\n", bench::loadAverages().c_str());
    benchmark::Shutdown();
    return 0;
}
