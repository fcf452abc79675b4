// The serial device vanishes under load and comes back: four client processes exchange on the
// echo line while the device process is killed (its pseudo-terminal ends with it, and its link in
// the device map is removed, as the system removes a vanished device's node), and after a gap a
// new device process publishes a new pseudo-terminal under the same COM name. Checked: during the gap
// every call returns with an error within its time-out (nothing hangs), and after the return every
// client exchanges again without being restarted. Figures: the time from the return to each
// client's first good exchange, the errors seen during the gaps, the longest call.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include "ClientReport.h"
#include "Judging.h"
#include "LinkhostRig.h"
#include "Roles.h"
#include "kova/com/activation.h"
#include "kova/com/server.h"
#include "kova/reliability/Scenario.h"
#include "linkhost/IComm.h"

namespace {

using namespace kova::reliability;
using namespace kova::reliability::linkhost;
using namespace std::chrono_literals;

constexpr int kClients = 4;
// A call during the gap may take its own time-out, or the line's reopening on a write.
constexpr long long kCallBoundMs = kSendTimeoutMs + kRecvTimeoutMs;

struct Cycle {
    long long goneAt = 0, backAt = 0;
};

// "CALL:HRESULT=COUNT ..." of every client, added up.
std::string errorTotals(const std::vector<ClientResult>& results) {
    std::map<std::string, unsigned long long> totals;
    for (const auto& r : results) {
        std::istringstream words(r.errors);
        std::string word;
        while (words >> word) {
            const auto eq = word.rfind('=');
            if (eq != std::string::npos)
                totals[word.substr(0, eq)] += std::stoull(word.substr(eq + 1));
        }
    }
    std::string text;
    for (const auto& [what, count] : totals)
        text += (text.empty() ? "" : ", ") + what + " x" + grouped(count);
    return text.empty() ? "none" : text;
}

int run(const ScenarioOptions& options) {
    ScenarioRoot root(options.keepRoot);
    Report report("Linkhost: the serial device vanishes under load and comes back");
    LinkhostRig rig(root.path());
    auto device = startDevice(30s);

    kova::com::ComPtr<::linkhost::IComm> keeper;
    report.check(kova::com::createInstance(::linkhost::CLSID_Comm, &keeper,
                                           kova::com::CLSCTX_LOCAL_SERVER) == kova::com::S_OK,
                 "the server starts by activation");
    const auto server = rig.waitForServer(30s);
    LoopClients clients(kClients, options.duration + 600s, root.path());
    report.check(clients.waitReady(60s), "every client configured its link");

    // The timeline of the run: load, the device gone for a gap, back, load again.
    const int cycles = options.quick ? 2 : 10;
    const auto load = options.quick ? 2s : 10s;
    const auto gap = options.quick ? 2s : 5s;
    std::vector<Cycle> timeline;
    for (int c = 0; c < cycles; ++c) {
        std::this_thread::sleep_for(load);
        Cycle cycle;
        device->signal(SIGKILL);
        device->waitFor(10s);
        device.reset();
        // As the system removes the node of a device that went away: a link left behind would
        // name a pseudo-terminal number that any other program's new terminal may get next.
        std::filesystem::remove(root.path() / "dosdevices" / ("com" + std::to_string(kPort)));
        cycle.goneAt = monotonicNanos();
        std::this_thread::sleep_for(gap);
        device = startDevice(30s);
        cycle.backAt = monotonicNanos();
        timeline.push_back(cycle);
    }
    std::this_thread::sleep_for(load);
    clients.stop();
    const auto results = clients.collect(std::chrono::milliseconds(kCallBoundMs) + 30s);
    const ClientTotals t = totalsOf(results);
    const bool serverAlive = server && rig.serverPids().count(*server) == 1;
    keeper = nullptr;
    kova::com::shutdownRuntime();
    const bool serverEnded = rig.waitForNoServer(30s);
    device->signal(SIGTERM);

    // Each client's first good exchange after each return.
    LatencyHistogram recovery;
    int notRecovered = 0;
    std::vector<std::string> perCycle;
    for (std::size_t c = 0; c < timeline.size(); ++c) {
        std::string line;
        const long long until = c + 1 < timeline.size() ? timeline[c + 1].goneAt
                                                        : std::numeric_limits<long long>::max();
        for (const auto& r : results) {
            const ClientEvent* first = nullptr;
            for (const auto& e : r.events)
                // A client may get through between the new device's link and its "ready".
                if (e.ok && e.nanos >= timeline[c].goneAt && e.nanos < until) {
                    first = &e;
                    break;
                }
            line += first ? " ok" : " none";
            for (const auto& e : r.events)
                if (e.nanos >= timeline[c].goneAt && e.nanos < until)
                    line += std::string(e.ok ? "+" : "-") +
                            std::to_string((e.nanos - timeline[c].goneAt) / 1000000) + "ms";
            if (first)
                recovery.add(
                    std::chrono::nanoseconds(std::max(0LL, first->nanos - timeline[c].backAt)));
            else
                ++notRecovered;
        }
        perCycle.push_back(line);
    }
    if (notRecovered > 0) {
        report.text("Clients' events after each vanishing (ms after it; - failed, + good again):");
        for (std::size_t c = 0; c < perCycle.size(); ++c)
            report.text("cycle " + std::to_string(c + 1) + ":" + perCycle[c]);
    }

    report.text(std::to_string(kClients) + " client processes; " + std::to_string(cycles) +
                " times: " + std::to_string(load.count()) + " s of load, the device killed, " +
                std::to_string(gap.count()) +
                " s without it, a new device process on the same COM name; then " +
                std::to_string(load.count()) + " s of load.");
    report.table({"figure", "value"});
    report.row({"good exchanges", grouped(t.exchanges)});
    report.row({"exchange latency (good ones)", t.latencies.summary()});
    report.row({"failed exchanges (all in the gaps)", grouped(t.failed)});
    report.row({"errors seen (call:HRESULT)", errorTotals(results)});
    report.row({"longest single call", t.longestCall + " " + std::to_string(t.longestMs) + " ms"});
    report.row({"from the return to a client's first good exchange", recovery.summary()});
    report.row(
        {"returns after which a client never exchanged again", std::to_string(notRecovered)});
    report.row({"answers not matching their request", grouped(t.mismatches)});
    report.check(t.allFinished, "every client ended by itself when told (no call hung)");
    report.check(t.longestMs <= kCallBoundMs, "every call returned within " +
                                                  std::to_string(kCallBoundMs) +
                                                  " ms (its time-out and the line's reopening)");
    report.check(t.failed > 0, "the gaps were seen as failed calls");
    report.check(notRecovered == 0 && recovery.count() > 0,
                 "after every return every client exchanged again without a restart");
    report.check(t.mismatches == 0, "no answer was another request's");
    report.check(serverAlive, "the same server served through every gap");
    report.check(serverEnded, "the server ends once its last client is gone");
    return report.finish(options);
}

}  // namespace

int main(int argc, char** argv) {
    return scenarioMain(argc, argv, "linkhost_device_vanish", std::chrono::seconds(160),
                        std::chrono::seconds(10), run);
}
