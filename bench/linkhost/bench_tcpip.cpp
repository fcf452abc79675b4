// The TCP/IP channel's request path against two references in the same run, all talking to one
// loopback echo server: a 64-byte write-then-read through CTcpipComm (what SendAndRecvData does)
// against (a) a client doing blocking send() and recv() on its own connection to the server and
// (b) the same blocking client through a socat relay of another port to the server; each timed
// trip by trip, taking turns (see kova/bench/Paired.h). Then four clients at once for each of
// the three: calls per second. Prints the ratios and the throughput. Not a test: it asserts
// nothing. The relay is skipped when socat is not installed.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "SharedDevice.h"
#include "kova/bench/BlockingPeer.h"
#include "kova/bench/Paired.h"
#include "linkhost/net/TcpipComm.h"

extern char** environ;

namespace {

using namespace linkhost;

constexpr std::uint32_t kBlock = 64;
constexpr std::uint32_t kTimeoutMs = 5000;

int Listener(std::uint16_t* port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, 64);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    *port = ntohs(a.sin_port);
    return s;
}

// The echo server: a thread per connection sending back what it reads. Lives for the run.
class EchoServer {
  public:
    EchoServer() : m_listener(Listener(&m_port)) {
        std::thread([this] {
            for (;;) {
                const int c = ::accept(m_listener, nullptr, nullptr);
                if (c < 0) return;
                const int on = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                std::thread([c] {
                    char buffer[4096];
                    for (;;) {
                        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                        if (n <= 0 ||
                            ::send(c, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                            break;
                    }
                    ::close(c);
                }).detach();
            }
        }).detach();
    }
    std::uint16_t Port() const { return m_port; }

  private:
    std::uint16_t m_port = 0;
    int m_listener;
};

EchoServer& Echo() {
    static const bool rooted = [] {
        char dir[] = "/tmp/kova-bench-tcpip-XXXXXX";
        if (::mkdtemp(dir)) ::setenv("KOVA_ROOT", dir, 1);
        return true;
    }();
    (void)rooted;
    static EchoServer server;
    return server;
}

// socat relaying a port of its own to the echo server; 0 when socat could not start.
class Relay {
  public:
    Relay() {
        int probe = Listener(&m_port);
        ::close(probe);
        const std::string listen =
            "TCP-LISTEN:" + std::to_string(m_port) + ",bind=127.0.0.1,reuseaddr,fork,nodelay";
        const std::string target = "TCP:127.0.0.1:" + std::to_string(Echo().Port()) + ",nodelay";
        const char* argv[] = {"socat", listen.c_str(), target.c_str(), nullptr};
        if (::posix_spawnp(&m_pid, "socat", nullptr, nullptr, const_cast<char**>(argv), environ) !=
            0)
            m_pid = 0;
        // Ready once it accepts.
        for (int i = 0; m_pid && i < 200; ++i) {
            const int s = Connect(m_port);
            if (s >= 0) {
                ::close(s);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_port = 0;
    }
    ~Relay() {
        if (m_pid) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    std::uint16_t Port() const { return m_pid ? m_port : 0; }

    static int Connect(std::uint16_t port) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(s);
            return -1;
        }
        const int on = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return s;
    }

  private:
    pid_t m_pid = 0;
    std::uint16_t m_port = 0;
};

Relay& SocatRelay() {
    static Relay relay;
    return relay;
}

// A client doing blocking write() and read() of 64 bytes on its own connection (none when the
// port is 0).
class BlockingClient : public kova::bench::BlockingPeer {
  public:
    explicit BlockingClient(std::uint16_t port)
        : BlockingPeer(port ? Relay::Connect(port) : -1, kBlock) {}
};

using Requester = kova::bench::RefusingRequester;

// The channel to the echo server shared by the threads of one run.
kova::bench::SharedDevice<CTcpipComm> g_shared([] {
    tTCPIPInfo info{};
    std::snprintf(info.ipAddress, sizeof info.ipAddress, "127.0.0.1");
    info.iSendPort = Echo().Port();
    return CTcpipComm::CreateInstance(&info);
});

// One write-then-read of 64 bytes through the channel, as SendAndRecvData runs it.
bool ChannelTrip(CTcpipComm* channel, CRequester* requester) {
    unsigned char out[kBlock];
    unsigned char in[kBlock];
    std::fill(std::begin(out), std::end(out), 'e');
    std::uint32_t n = 0;
    if (channel->Write(requester, out, kBlock, &n, kTimeoutMs, 0, nullptr) != 0) return false;
    for (std::uint32_t got = 0; got < kBlock; got += n)
        if (channel->Read(requester, in + got, kBlock - got, &n, kTimeoutMs, 0) != 0) return false;
    return true;
}

void ChannelVs(benchmark::State& state, std::uint16_t referencePort) {
    Echo();
    BlockingClient reference(referencePort);
    if (!reference.valid()) return state.SkipWithError("the reference did not connect");
    Requester requester;
    CTcpipComm* channel = g_shared.Acquire(state, &requester);
    if (channel)
        kova::bench::runPaired(
            state, [&] { return ChannelTrip(channel, &requester); }, std::ref(reference));
    g_shared.Release(&requester);
}

void ChannelVsBlocking(benchmark::State& state) {
    ChannelVs(state, Echo().Port());
}
void ChannelVsSocat(benchmark::State& state) {
    ChannelVs(state, SocatRelay().Port());
}

// Four clients at once: calls per second (items).
template <typename Trip>
void Throughput(benchmark::State& state, Trip trip) {
    std::int64_t failures = 0;
    for (auto _ : state)
        if (!trip()) ++failures;
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = benchmark::Counter(static_cast<double>(failures));
}

void FourOnChannel(benchmark::State& state) {
    Requester requester;
    CTcpipComm* channel = g_shared.Acquire(state, &requester);
    if (channel) Throughput(state, [&] { return ChannelTrip(channel, &requester); });
    g_shared.Release(&requester);
}

void FourBlocking(benchmark::State& state, std::uint16_t port) {
    BlockingClient client(port);
    if (!client.valid()) return state.SkipWithError("the client did not connect");
    Throughput(state, std::ref(client));
}

void FourBlockingDirect(benchmark::State& state) {
    FourBlocking(state, Echo().Port());
}
void FourBlockingSocat(benchmark::State& state) {
    FourBlocking(state, SocatRelay().Port());
}

BENCHMARK(ChannelVsBlocking)->Name("tcpip64/blocking")->MinTime(2.0);
BENCHMARK(ChannelVsSocat)->Name("tcpip64/socat")->MinTime(2.0);
BENCHMARK(FourOnChannel)->Name("tcpip64x4/channel")->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(FourBlockingDirect)->Name("tcpip64x4/blocking")->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(FourBlockingSocat)->Name("tcpip64x4/socat")->Threads(4)->UseRealTime()->MinTime(2.0);

double CallsPerSecond(const kova::bench::PairedReporter& reporter, const char* name) {
    const auto* run = reporter.find(name);
    if (run == nullptr) return 0;
    const auto items = run->find("items_per_second");
    return items == run->end() ? 0 : items->second.value;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int cpu = kova::bench::pinToOneCpu();
    std::printf("pinned to CPU %d (-1: not pinned); %s\n", cpu,
                kova::bench::loadAverages().c_str());
    if (SocatRelay().Port() == 0) std::printf("socat is not available: its runs are skipped\n");
    kova::bench::PairedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (const auto* run = reporter.find("tcpip64/blocking")) {
        auto value = [run](const char* key) {
            const auto it = run->find(key);
            return it == run->end() ? 0.0 : it->second.value;
        };
        std::printf(
            "64-byte write-then-read, one client: CTcpipComm %.1f us, blocking send/recv "
            "%.1f us (wall medians), ratio %.2f (no goal); CPU ratio %.2f\n",
            value("mine_us"), value("reference_us"), value("ratio"), value("cpu_ratio"));
    }
    reporter.printComparison("tcpip64/socat", "64-byte write-then-read, one client", "CTcpipComm",
                             "blocking client via socat", 1.0);
    const double channel = CallsPerSecond(reporter, "tcpip64x4/channel");
    const double blocking = CallsPerSecond(reporter, "tcpip64x4/blocking");
    const double socat = CallsPerSecond(reporter, "tcpip64x4/socat");
    std::printf("four clients, calls/s: CTcpipComm %.0f, blocking %.0f, via socat %.0f\n", channel,
                blocking, socat);
    if (blocking > 0 && socat > 0 && channel > 0)
        std::printf("four clients, time per call relative: %.2fx blocking, %.2fx socat\n",
                    blocking / channel, socat / channel);
    std::printf("%s\n", kova::bench::loadAverages().c_str());
    benchmark::Shutdown();
    return 0;
}
