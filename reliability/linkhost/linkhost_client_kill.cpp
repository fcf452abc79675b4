// Clients killed with SIGKILL in every state, again and again, while four client processes keep
// exchanging on the same line: a client holding the exclusive section, one waiting in a RecvData
// without time-out inside it, one in the middle of a long SendAndRecvData, one queued for the
// section (killed while waiting or just after its grant). After each kill this process takes the
// section itself and times how long that took; the server's descriptors and memory are followed
// across all kills. Each kill comes at a random moment within 50 ms after the victim announced its
// state, so that some land before its call reached the server and most while it ran there.
#include <signal.h>

#include <cstdio>
#include <map>
#include <random>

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
using kova::com::S_OK;

constexpr int kWorkers = 4;
// How long the others may wait for the section after a kill: a few of their exchanges, far
// below the section time-out, on a loaded machine.
constexpr auto kHandoverBound = 10s;

struct State {
    const char* name;
    const char* announcement;
};
constexpr State kStates[] = {
    {"hold", "held"}, {"receive", "receiving"}, {"call", "calling"}, {"queue", "queued"}};

struct Tally {
    int kills = 0;
    int notReached = 0;  // the victim never announced its state
    int notHanded = 0;   // the section did not come within the bound
    LatencyHistogram handover;
};

int run(const ScenarioOptions& options) {
    ScenarioRoot root(options.keepRoot);
    Report report("Linkhost: clients killed in every state");
    LinkhostRig rig(root.path());
    auto device = startDevice(30s);

    kova::com::ComPtr<::linkhost::IComm> observer;
    report.check(kova::com::createInstance(::linkhost::CLSID_Comm, &observer,
                                           kova::com::CLSCTX_LOCAL_SERVER) == S_OK &&
                     observer->InitComm(comLink(), 0) == S_OK,
                 "the server starts by activation and opens the line");
    const auto server = rig.waitForServer(30s);
    report.check(server.has_value(), "one server process runs");
    if (!server) return report.finish(options);

    // The working clients run until the kills are over.
    LoopClients workers(kWorkers, options.duration + 600s, root.path());
    report.check(workers.waitReady(60s), "every working client configured its link");
    // A quick run makes its kills however long they take; a full one kills for its duration.
    const int maxKills = options.quick ? 16 : 1000;
    const auto killUntil = options.quick ? std::chrono::steady_clock::time_point::max()
                                         : std::chrono::steady_clock::now() + options.duration;

    std::map<std::string, Tally> tallies;
    std::mt19937 random(24);
    std::uniform_int_distribution<int> killDelayMs(0, 50);
    std::vector<std::string> fdsSettled;
    std::vector<long> fdCounts;
    std::vector<long> fdsBeyondThreads;
    std::unique_ptr<MemoryWatch> memory;
    const std::string self = selfPath();
    int kills = 0;
    for (; kills < maxKills && std::chrono::steady_clock::now() < killUntil; ++kills) {
        const State& state = kStates[kills % 4];
        Tally& tally = tallies[state.name];
        ++tally.kills;
        {
            PipedChild victim({self, "--client", "victim", state.name});
            const auto line = victim.readLine(30s);
            if (!line || *line != state.announcement) {
                ++tally.notReached;
                std::fprintf(stderr, "victim %s said: %s\n", state.name,
                             line.value_or("nothing").c_str());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(killDelayMs(random)));
            // A call that came back before the kill did not keep the victim in its state.
            if (const auto early = victim.readLine(0ms);
                early && state.name != std::string("queue")) {
                ++tally.notReached;
                std::fprintf(stderr, "victim %s said before the kill: %s\n", state.name,
                             early->c_str());
            }
            victim.signal(SIGKILL);
            victim.waitFor(10s);
        }
        const auto killed = std::chrono::steady_clock::now();
        const bool handed = observer->EnterExclusiveSend(static_cast<int>(
                                std::chrono::milliseconds(kHandoverBound).count())) == S_OK;
        tally.handover.add(std::chrono::steady_clock::now() - killed);
        if (!handed) ++tally.notHanded;
        observer->ReleaseExclusive();
        fdCounts.push_back(openDescriptors(*server).value_or(-1));
        fdsBeyondThreads.push_back(descriptorsBeyondThreads(*server).value_or(-1));
        // The first round of every state may make what the server keeps for good.
        if (kills == 3) {
            fdsSettled = descriptorTargets(*server);
            memory = std::make_unique<MemoryWatch>(*server, options.quick ? 200ms : 1000ms);
        }
    }
    if (memory) memory->stop();
    // The last victim's connection closes asynchronously.
    std::vector<std::string> fdsEnd;
    waitUntil(
        [&] {
            fdsEnd = descriptorTargets(*server);
            return fdsEnd.size() <= fdsSettled.size();
        },
        10s);
    const bool serverAlive = rig.serverPids().count(*server) == 1;

    workers.stop();
    const auto results = workers.collect(std::chrono::milliseconds(kSectionTimeoutMs) + 30s);
    const ClientTotals t = totalsOf(results);
    observer->CloseComm();
    observer = nullptr;
    kova::com::shutdownRuntime();
    const bool serverEnded = rig.waitForNoServer(30s);
    device->signal(SIGTERM);

    report.text(std::to_string(kills) +
                " clients killed with SIGKILL, in turn in each state, while " +
                std::to_string(kWorkers) +
                " client processes exchanged on the same line; after each kill this process waited "
                "for the exclusive section.");
    report.table({"state at the kill", "kills", "state not reached", "section not handed on",
                  "time until this process had the section"});
    Tally all;
    for (const State& state : kStates) {
        const Tally& tally = tallies[state.name];
        report.row({state.name, std::to_string(tally.kills), std::to_string(tally.notReached),
                    std::to_string(tally.notHanded), tally.handover.summary()});
        all.notReached += tally.notReached;
        all.notHanded += tally.notHanded;
    }
    report.text("The working clients and the server:");
    report.table({"figure", "value"});
    report.row({"working clients' exchanges", grouped(t.exchanges)});
    report.row({"their exchange latency", t.latencies.summary()});
    report.row({"failed / mixed exchanges", grouped(t.failed) + " / " + grouped(t.mismatches)});
    report.row({"their errors", clientErrors(results)});
    report.row({"longest single call of theirs",
                t.longestCall + " " + std::to_string(t.longestMs) + " ms"});
    report.row({"server descriptors after the first 4 kills / after the last",
                std::to_string(fdsSettled.size()) + " / " + std::to_string(fdsEnd.size()) +
                    leftOver(fdsSettled, fdsEnd)});
    if (!fdCounts.empty())
        report.row({"server descriptors after each kill, lowest / highest",
                    std::to_string(*std::min_element(fdCounts.begin(), fdCounts.end())) + " / " +
                        std::to_string(*std::max_element(fdCounts.begin(), fdCounts.end()))});
    if (!fdsBeyondThreads.empty())
        report.row(
            {"the same less one per thread, lowest / highest",
             std::to_string(*std::min_element(fdsBeyondThreads.begin(), fdsBeyondThreads.end())) +
                 " / " +
                 std::to_string(
                     *std::max_element(fdsBeyondThreads.begin(), fdsBeyondThreads.end()))});
    report.row({"server memory", memory ? memory->summary() : "not sampled"});
    report.check(kills >= 4 && all.notReached == 0, "every victim reached its state");
    report.check(all.notHanded == 0, "after every kill the section was handed on within " +
                                         std::to_string(kHandoverBound.count()) + " s");
    report.check(t.allFinished && t.failed == 0 && t.mismatches == 0,
                 "the working clients ran their time without a failed or mixed exchange");
    report.check(serverAlive, "the same server served through every kill");
    report.check(fdsBeyondThreads.size() >= 8 && !seriesGrows(fdsBeyondThreads, 2),
                 "the server's descriptors, less one event descriptor per thread of its pools, "
                 "do not grow across the kills");
    if (memory) judgeMemory(report, *memory, "the server's memory does not grow across the kills");
    report.check(serverEnded, "the server ends once its last client is gone");
    return report.finish(options);
}

}  // namespace

int main(int argc, char** argv) {
    return scenarioMain(argc, argv, "linkhost_client_kill", std::chrono::seconds(120),
                        std::chrono::seconds(25), run);
}
