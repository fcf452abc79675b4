// Sixteen client processes on one serial port: each takes the exclusive section, sends a request
// of its own to the echo device on a pseudo-terminal (left at the system's default settings until
// the server sets it up), reads the echo, releases the section, again and again. Figures:
// exchanges per second, latency percentiles, the server's memory and descriptors over the run;
// checked: every answer is its own request's, nothing failed, no client starved, the device got
// every byte, memory and descriptors do not grow, and the server ends after its last client.
#include <signal.h>

#include <cstdio>

#include "ClientReport.h"
#include "Judging.h"
#include "LinkhostRig.h"
#include "Roles.h"
#include "kova/com/activation.h"
#include "kova/com/server.h"
#include "kova/reliability/MemoryWatch.h"
#include "kova/reliability/Scenario.h"
#include "linkhost/IComm.h"

namespace {

using namespace kova::reliability;
using namespace kova::reliability::linkhost;
using namespace std::chrono_literals;

// The full run's clients; a quick run (under the sanitizers, whose runtimes slow a server with
// this many connections a hundredfold) has half as many.
constexpr int kFullClients = 16;
// Bytes of one request (Roles.cpp): "cNN#" and 12 digits, then six special bytes.
constexpr unsigned long long kRequestBytes = 22;

int run(const ScenarioOptions& options) {
    const int clientCount = options.quick ? kFullClients / 2 : kFullClients;
    ScenarioRoot root(options.keepRoot);
    Report report("Linkhost: " + std::to_string(clientCount) +
                  " clients on one serial port with exclusive sections");
    LinkhostRig rig(root.path());
    auto device = startDevice(30s);

    // This process holds a Comm object for the whole run: the server stays up between clients
    // and is the one process whose memory is watched.
    kova::com::ComPtr<::linkhost::IComm> keeper;
    const auto hr =
        kova::com::createInstance(::linkhost::CLSID_Comm, &keeper, kova::com::CLSCTX_LOCAL_SERVER);
    report.check(hr == kova::com::S_OK, "the server starts by activation");
    const auto server = rig.waitForServer(30s);
    report.check(server.has_value(), "one server process runs");
    if (!server) return report.finish(options);
    // The server makes its I/O service (a poll set and an event descriptor) at the first line it
    // opens and keeps it: open the line once before counting.
    report.check(
        keeper->InitComm(comLink(), 0) == kova::com::S_OK && keeper->CloseComm() == kova::com::S_OK,
        "the line opens and closes");
    const auto fdsAlone = descriptorTargets(*server);

    const auto start = std::chrono::steady_clock::now();
    LoopClients clients(clientCount, options.duration, root.path());
    report.check(clients.waitReady(60s), "every client configured its link");
    // Watched from when the load is steady (every connection made).
    MemoryWatch memory(*server, options.quick ? 200ms : 1000ms);
    const long fdsLoaded = openDescriptors(*server).value_or(-1);
    const auto results = clients.collect(std::chrono::milliseconds(kSectionTimeoutMs) + 30s);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    memory.stop();
    const ClientTotals t = totalsOf(results);
    // The clients' connections close asynchronously: their descriptors go shortly after.
    std::vector<std::string> fdsAfter;
    waitUntil(
        [&] {
            fdsAfter = descriptorTargets(*server);
            return fdsAfter.size() <= fdsAlone.size();
        },
        10s);

    keeper = nullptr;
    kova::com::shutdownRuntime();
    const bool serverEnded = rig.waitForNoServer(30s);
    device->signal(SIGTERM);
    const auto received = device->readLine(10s).value_or("");
    const unsigned long long deviceBytes =
        received.rfind("received ", 0) == 0 ? std::stoull(received.substr(9)) : 0;

    report.text("Duration " + fixed(seconds, 1) + " s (clients' " +
                std::to_string(options.duration.count()) + " s and their start-up), " +
                std::to_string(clientCount) + " client processes, " +
                std::to_string(kRequestBytes) +
                "-byte requests; an exchange is EnterExclusiveSend, SendData, RecvData until the "
                "echo is complete, ReleaseExclusive.");
    report.table({"figure", "value"});
    report.row({"exchanges", grouped(t.exchanges)});
    report.row({"exchanges/s (all clients)",
                fixed(static_cast<double>(t.exchanges) / options.duration.count(), 0)});
    report.row({"exchange latency", t.latencies.summary()});
    report.row(
        {"exchanges per client, fewest / most", grouped(t.fewest) + " / " + grouped(t.most)});
    report.row({"failed exchanges", grouped(t.failed)});
    report.row({"answers not matching their request", grouped(t.mismatches)});
    report.row({"longest single call", t.longestCall + " " + std::to_string(t.longestMs) + " ms"});
    report.row({"server memory", memory.summary()});
    report.row({"server descriptors: alone / with the clients / after",
                std::to_string(fdsAlone.size()) + " / " + std::to_string(fdsLoaded) + " / " +
                    std::to_string(fdsAfter.size()) + leftOver(fdsAlone, fdsAfter)});
    report.row({"bytes the device received / requests sent",
                grouped(deviceBytes) + " / " + grouped(t.exchanges * kRequestBytes)});
    report.check(t.allFinished, "every client ran its time and ended with 0");
    report.check(t.exchanges > 0 && t.mismatches == 0,
                 "every answer was its own request's (none mixed, none lost)");
    report.check(t.failed == 0, "no exchange failed");
    report.check(t.fewest > 0 && t.fewest * 4 >= t.most,
                 "no client starved (the least served had at least a quarter of the most served)");
    report.check(deviceBytes >= t.exchanges * kRequestBytes,
                 "the device received every byte of every answered request");
    judgeMemory(report, memory, "the server's memory does not grow under steady load");
    report.check(fdsAfter.size() <= fdsAlone.size(),
                 "the server's descriptors return to their count without clients");
    report.check(serverEnded, "the server ends once its last client is gone");
    return report.finish(options);
}

}  // namespace

int main(int argc, char** argv) {
    return scenarioMain(argc, argv, "linkhost_load", std::chrono::seconds(300),
                        std::chrono::seconds(15), run);
}
