// Wirelane's sessions and ICMP check against their references, side by side in one run (see
// kova/bench/Paired.h: alternating trips, medians, ratios):
//   - a 1 KiB round trip between a client and a server session of one ONetwork in this process
//     (client sends, server takes and sends it back, client takes it) against a blocking
//     loopback TCP socket pair doing the same writes and reads on the same thread;
//   - a stream of 1 KiB blocks, 1 MiB per trip, from a client session to a server session
//     drained by a second thread, against the same over a blocking socket pair (MB/s);
//   - the ICMP check of 127.0.0.1 (in-process, and as a wirelane-cli process) against
//     `fping -c 1 127.0.0.1` run as a process, timed the same way.
// The ICMP contenders need raw-socket rights (root or CAP_NET_RAW). Not a test: it asserts
// nothing.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kova/bench/Paired.h"
#include "wirelane/ONetwork.h"

extern char** environ;

namespace {

constexpr int kBlock = 1024;
constexpr int kStreamBlocks = 1024;
constexpr int kId = 1;

// The run's own system root, also its current folder (where the library's log would go);
// removed at exit.
class RunFolder {
  public:
    RunFolder() {
        char name[] = "/tmp/kova-bench-wirelane-XXXXXX";
        if (!::mkdtemp(name)) return;
        folder_ = name;
        ::setenv("KOVA_ROOT", name, 1);
        if (::chdir(name) != 0) folder_.clear();
    }
    ~RunFolder() {
        if (folder_.empty()) return;
        std::error_code ignored;
        std::filesystem::current_path("/", ignored);
        std::filesystem::remove_all(folder_, ignored);
    }

  private:
    std::filesystem::path folder_;
};

// A loopback port free at this moment, or -1.
int unusedPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto* name = reinterpret_cast<sockaddr*>(&address);
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool found = ::bind(probe, name, size) == 0 && ::getsockname(probe, name, &size) == 0;
    ::close(probe);
    return found ? ntohs(address.sin_port) : -1;
}

tNetSession sessionOf(int type, int port) {
    tNetSession d{};
    d.iSessionId = kId;
    d.iSessionType = type;
    d.iPort = port;
    std::strcpy(d.acIpAddress, "127.0.0.1");
    return d;
}

// A client and a server session of one ONetwork, connected; the server's socket for the
// client known after the first block.
struct SessionPair {
    ONetwork net;
    unsigned long serverSide = 0;
    bool ok = false;

    SessionPair() {
        net.iInitNetwork(0);
        const int port = unusedPort();
        tNetSession server = sessionOf(WL_SERVER_SESSION, port);
        tNetSession client = sessionOf(WL_CLIENT_SESSION, port);
        if (net.iAddNetSession(&server) || net.iStartNetworkService(WL_SERVER_SESSION, kId) ||
            net.iAddNetSession(&client) || net.iStartNetworkService(WL_CLIENT_SESSION, kId))
            return;
        char hello[1] = {'h'};
        char buffer[kWirelaneBlockSize];
        int length = 0;
        ok = net.iSendData(WL_CLIENT_SESSION, kId, 0, hello, 1, 5000, 0) == 0 &&
             net.iRecvData(WL_SERVER_SESSION, kId, serverSide, buffer, &length, 5000) == 0;
    }
};

// Takes exactly `length` bytes from a session (TCP may split or join blocks).
bool takeBytes(ONetwork& net, int type, char* buffer, int length, unsigned long* socket) {
    int got = 0;
    while (got < length) {
        char block[kWirelaneBlockSize];
        int n = 0;
        if (net.iRecvData(type, kId, *socket, block, &n, 5000) != 0 || got + n > length)
            return false;
        std::memcpy(buffer + got, block, static_cast<std::size_t>(n));
        got += n;
    }
    return true;
}

// A connected blocking loopback pair with the system's default options, as the sessions have.
struct SocketPair {
    int a = -1;
    int b = -1;
    SocketPair() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
        a = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        b = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }
    ~SocketPair() {
        ::close(a);
        ::close(b);
    }
};

// Moves exactly `length` bytes with write() or read(); false on an error or the end.
template <typename Buffer, typename Call>
bool whole(int fd, Buffer* data, int length, Call call) {
    while (length > 0) {
        const ssize_t n = call(fd, data, static_cast<std::size_t>(length));
        if (n <= 0) return false;
        data += n;
        length -= static_cast<int>(n);
    }
    return true;
}

bool writeAll(int fd, const char* data, int length) {
    return whole(fd, data, length, ::write);
}
bool readAll(int fd, char* data, int length) {
    return whole(fd, data, length, ::read);
}

void BM_RoundTrip1KiB(benchmark::State& state) {
    kova::bench::pinToOneCpu();
    SessionPair sessions;
    if (!sessions.ok) return state.SkipWithError("sessions did not connect");
    SocketPair pair;
    std::vector<char> out(kBlock, 'w');
    std::vector<char> in(kBlock);
    auto mine = [&] {
        unsigned long socket = 0;
        return sessions.net.iSendData(WL_CLIENT_SESSION, kId, 0, out.data(), kBlock, 5000, 0) ==
                   0 &&
               takeBytes(sessions.net, WL_SERVER_SESSION, in.data(), kBlock, &socket) &&
               sessions.net.iSendData(WL_SERVER_SESSION, kId, socket, in.data(), kBlock, 5000, 0) ==
                   0 &&
               takeBytes(sessions.net, WL_CLIENT_SESSION, in.data(), kBlock, &socket);
    };
    auto reference = [&] {
        return writeAll(pair.a, out.data(), kBlock) && readAll(pair.b, in.data(), kBlock) &&
               writeAll(pair.b, in.data(), kBlock) && readAll(pair.a, in.data(), kBlock);
    };
    kova::bench::runPaired(state, mine, reference);
}
BENCHMARK(BM_RoundTrip1KiB)->Iterations(2000)->UseRealTime();

void BM_Stream1KiB(benchmark::State& state) {
    SessionPair sessions;
    if (!sessions.ok) return state.SkipWithError("sessions did not connect");
    SocketPair pair;
    // Bytes drained so far by each side's reader; the sender sleeps until its trip is in.
    std::mutex lock;
    std::condition_variable drained;
    long sessionBytes = 0;
    long pairBytes = 0;
    auto add = [&](long& counter, long n) {
        {
            std::lock_guard guard(lock);
            counter += n;
        }
        drained.notify_all();
    };
    std::atomic<bool> stop{false};
    std::thread sessionDrain([&] {
        char block[kWirelaneBlockSize];
        while (!stop) {
            unsigned long socket = 0;
            int n = 0;
            if (sessions.net.iRecvData(WL_SERVER_SESSION, kId, socket, block, &n, 50) == 0)
                add(sessionBytes, n);
        }
    });
    std::thread pairDrain([&] {
        char block[16384];
        for (;;) {
            const ssize_t n = ::read(pair.b, block, sizeof block);
            if (n <= 0) return;
            add(pairBytes, n);
        }
    });
    std::vector<char> out(kBlock, 's');
    constexpr long kTrip = static_cast<long>(kBlock) * kStreamBlocks;
    auto awaitCount = [&](const long& counter, long target) {
        std::unique_lock guard(lock);
        return drained.wait_for(guard, std::chrono::seconds(5), [&] { return counter >= target; });
    };
    // The sender keeps at most kWindow bytes unread by the drain: a session's queue holds 50
    // blocks and drops them all when a 51st comes, so an application streaming into one paces
    // itself; the socket pair gets the same window.
    constexpr long kWindow = 48 * 1024;
    long sessionSent = 0;
    long pairSent = 0;
    auto trip = [&](long& sent, const long& counter, auto sendBlock) {
        for (int i = 0; i < kStreamBlocks; ++i) {
            if (!awaitCount(counter, sent - kWindow) || !sendBlock()) return false;
            sent += kBlock;
        }
        return awaitCount(counter, sent);
    };
    auto mine = [&] {
        return trip(sessionSent, sessionBytes, [&] {
            return sessions.net.iSendData(WL_CLIENT_SESSION, kId, 0, out.data(), kBlock, 5000, 0) ==
                   0;
        });
    };
    auto reference = [&] {
        return trip(pairSent, pairBytes, [&] { return writeAll(pair.a, out.data(), kBlock); });
    };
    kova::bench::runPaired(state, mine, reference, 20);
    const auto mbps = [&](const char* key) {
        const double us = state.counters[key].value;
        return us > 0 ? static_cast<double>(kTrip) / us : 0;  // bytes per us = MB/s
    };
    state.counters["mine_MBps"] = mbps("mine_us");
    state.counters["reference_MBps"] = mbps("reference_us");
    stop = true;
    ::shutdown(pair.a, SHUT_WR);
    sessionDrain.join();
    pairDrain.join();
}
BENCHMARK(BM_Stream1KiB)->Iterations(60)->UseRealTime();

// Runs a program and waits for it; true when it exited with 0.
bool runProgram(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string cliPath() {
    std::error_code ec;
    return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "wirelane-cli")
        .string();
}

void BM_IcmpCheckInProcess(benchmark::State& state) {
    ONetwork net;
    char address[] = "127.0.0.1";
    auto mine = [&] { return net.iGetNetworkStatus(address, WL_CHECK_ICMP, 0) == 0; };
    auto reference = [] { return runProgram({"fping", "-c", "1", "-q", "127.0.0.1"}); };
    kova::bench::runPaired(state, mine, reference, 5);
}
BENCHMARK(BM_IcmpCheckInProcess)->Iterations(200)->UseRealTime();

void BM_IcmpCheckAsProcess(benchmark::State& state) {
    const std::string cli = cliPath();
    auto mine = [&] { return runProgram({cli, "ping", "127.0.0.1"}); };
    auto reference = [] { return runProgram({"fping", "-c", "1", "-q", "127.0.0.1"}); };
    kova::bench::runPaired(state, mine, reference, 5);
}
BENCHMARK(BM_IcmpCheckAsProcess)->Iterations(100)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    RunFolder folder;
    benchmark::Initialize(&argc, argv);
    kova::bench::PairedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%s\n", kova::bench::loadAverages().c_str());
    reporter.printComparison("BM_RoundTrip1KiB", "1 KiB round trip", "sessions",
                             "blocking socket pair", 1.3);
    reporter.printComparison("BM_Stream1KiB", "1 KiB stream, 1 MiB per trip", "sessions",
                             "blocking socket pair", 0);
    if (const auto* c = reporter.find("BM_Stream1KiB")) {
        auto value = [c](const char* key) {
            const auto it = c->find(key);
            return it == c->end() ? 0.0 : it->second.value;
        };
        std::printf("1 KiB stream: sessions %.1f MB/s, blocking socket pair %.1f MB/s\n",
                    value("mine_MBps"), value("reference_MBps"));
    }
    reporter.printComparison("BM_IcmpCheckInProcess", "ICMP check of 127.0.0.1", "library call",
                             "fping -c 1 process", 0);
    reporter.printComparison("BM_IcmpCheckAsProcess", "ICMP check of 127.0.0.1",
                             "wirelane-cli ping process", "fping -c 1 process", 0);
    benchmark::Shutdown();
    return 0;
}
