// The server ended under load, by SIGTERM and by SIGKILL, while four client processes exchange on
// the echo line. The first server is started by this program, as a service manager would, so
// that its exit status is seen; the clients then start the next ones by activation, as they do
// when a server has gone. Checked: on SIGTERM the server exits 0 within a bound and says so in
// its trace; with either signal every waiting call returns an error at once instead of hanging,
// each client loses at most the exchange it had under way, and every client works again with the
// next server without being restarted; after SIGKILL the socket the dead server left is replaced.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <thread>

#include "ClientReport.h"
#include "Judging.h"
#include "LinkhostRig.h"
#include "Roles.h"
#include "kova/reliability/ChildProcess.h"
#include "kova/reliability/Scenario.h"

namespace {

using namespace kova::reliability;
using namespace kova::reliability::linkhost;
using namespace std::chrono_literals;

constexpr int kClients = 4;
// The server waits up to 10 s for its objects to go after closing its connections.
constexpr auto kExitBound = 15s;

struct Round {
    const char* signal = "";
    long long at = 0;           // when it was sent (steady clock, ns)
    std::string serverEnd;      // how the server ended, and how long it took
    bool staleSocket = false;   // the endpoint file was still there once the server had gone
    bool nextServer = false;    // a new server process came up
    LatencyHistogram recovery;  // from the signal to each client's first good exchange after it
    unsigned long long mostLost = 0;  // the most exchanges one client lost to this signal
    int notRecovered = 0;
};

// Each client's first good exchange after `round.at`, and the failed exchanges before it.
void follow(Round& round, const std::vector<ClientResult>& results, long long until) {
    for (const auto& r : results) {
        const ClientEvent* back = nullptr;
        for (const auto& e : r.events)
            if (e.ok && e.nanos >= round.at && e.nanos < until) {
                back = &e;
                break;
            }
        if (!back) {
            ++round.notRecovered;
            continue;
        }
        round.recovery.add(std::chrono::nanoseconds(back->nanos - round.at));
        round.mostLost = std::max<unsigned long long>(round.mostLost, std::stoull(back->what));
    }
}

int run(const ScenarioOptions& options) {
    ScenarioRoot root(options.keepRoot);
    Report report("Linkhost: the server ended by SIGTERM and by SIGKILL under load");
    LinkhostRig rig(root.path());
    auto device = startDevice(30s);
    const auto load = options.quick ? 3s : 20s;

    auto first = std::make_unique<ChildProcess>(
        std::vector<std::string>{rig.server().string(), "-Embedding"}, std::vector<std::string>{},
        (root.path() / "server.out").string());
    report.check(waitUntil([&] { return std::filesystem::exists(rig.endpoint()); }, 60s),
                 "the server started as a service serves its endpoint");
    LoopClients clients(kClients, options.duration + 600s, root.path());
    report.check(clients.waitReady(60s), "every client configured its link");

    Round rounds[2];
    rounds[0].signal = "SIGTERM";
    rounds[1].signal = "SIGKILL";
    // SIGTERM to the server this program started: its exit status is seen.
    std::this_thread::sleep_for(load);
    rounds[0].at = monotonicNanos();
    const auto termAt = std::chrono::steady_clock::now();
    first->signal(SIGTERM);
    const auto status = first->waitFor(kExitBound + 5s);
    const auto termTook = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - termAt);
    rounds[0].serverEnd = (status ? ChildProcess::describe(*status) : "still running") + " after " +
                          grouped(static_cast<unsigned long long>(termTook.count())) + " ms";
    const bool termClean = status && *status == 0 && termTook <= kExitBound;
    const std::string trace = rig.traceLog();
    const bool exitTraced = trace.find("Linkhost exit") != std::string::npos;
    first.reset();

    // SIGKILL to the server the clients started by activation.
    auto second = rig.waitForServer(60s);
    rounds[0].nextServer = second.has_value();
    std::this_thread::sleep_for(load);
    rounds[1].at = monotonicNanos();
    const auto killAt = std::chrono::steady_clock::now();
    if (second) ::kill(*second, SIGKILL);
    const bool killedGone =
        second && waitUntil([&] { return rig.serverPids().count(*second) == 0; }, 10s);
    rounds[1].staleSocket = std::filesystem::exists(rig.endpoint());
    rounds[1].serverEnd = std::string(killedGone ? "gone" : "still there") + " after " +
                          grouped(static_cast<unsigned long long>(
                              std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - killAt)
                                  .count())) +
                          " ms";
    const auto third = rig.waitForServer(60s);
    rounds[1].nextServer = third.has_value() && third != second;
    std::this_thread::sleep_for(load);

    clients.stop();
    const auto results = clients.collect(std::chrono::milliseconds(kSectionTimeoutMs) + 30s);
    const ClientTotals t = totalsOf(results);
    const bool serverEnded = rig.waitForNoServer(30s);
    device->signal(SIGTERM);
    follow(rounds[0], results, rounds[1].at);
    follow(rounds[1], results, std::numeric_limits<long long>::max());

    report.text(std::to_string(kClients) + " client processes exchanging; after " +
                std::to_string(load.count()) +
                " s the server (started by this program with -Embedding) gets SIGTERM; the "
                "clients start the next one by activation; after " +
                std::to_string(load.count()) + " s it gets SIGKILL; " +
                std::to_string(load.count()) + " s more with the third.");
    report.table({"signal", "the server", "its endpoint file after it", "next server",
                  "signal to each client's next good exchange", "most exchanges one client lost"});
    for (const Round& r : rounds)
        report.row({r.signal, r.serverEnd, r.staleSocket ? "left (stale)" : "removed",
                    r.nextServer ? "started by a client" : "none", r.recovery.summary(),
                    std::to_string(r.mostLost)});
    report.text("The clients over the whole run:");
    report.table({"figure", "value"});
    report.row({"good exchanges", grouped(t.exchanges)});
    report.row({"failed exchanges", grouped(t.failed)});
    report.row({"clients' errors", clientErrors(results)});
    report.row({"longest single call", t.longestCall + " " + std::to_string(t.longestMs) + " ms"});
    report.check(termClean, "on SIGTERM the server exits 0 within " +
                                std::to_string(kExitBound.count()) + " s");
    report.check(exitTraced, "its trace ends with its exit");
    report.check(killedGone, "SIGKILL ends the server");
    report.check(rounds[0].nextServer && rounds[1].nextServer,
                 "after each end the clients' activation starts a new server (after SIGKILL over "
                 "the socket file the dead one left)");
    report.check(t.allFinished, "every client ended by itself when told (no call hung)");
    report.check(rounds[0].notRecovered == 0 && rounds[1].notRecovered == 0,
                 "after each end every client exchanged again without a restart");
    report.check(rounds[0].mostLost <= 1 && rounds[1].mostLost <= 1,
                 "each client lost at most the exchange it had under way");
    report.check(t.mismatches == 0, "no answer was another request's");
    report.check(serverEnded, "the last server ends once its clients are gone");
    return report.finish(options);
}

}  // namespace

int main(int argc, char** argv) {
    return scenarioMain(argc, argv, "linkhost_server_signals", std::chrono::seconds(60),
                        std::chrono::seconds(10), run);
}
