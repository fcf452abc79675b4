// The log server ended by signals while clients log: SIGTERM loses no acknowledged record and
// ends with exit 0 in time; SIGKILL loses at most what was queued and not yet written (bounded by
// the writer's queue), and a server started again appends whole lines after what was left.
#include <sys/wait.h>

#include <csignal>
#include <iostream>
#include <thread>

#include "LoadClients.h"
#include "LogCheck.h"
#include "LogServerRig.h"
#include "kova/com/server.h"
#include "kova/reliability/Scenario.h"

using namespace kova::reliability;
using namespace kova::reliability::annalist;
using namespace std::chrono_literals;

namespace {

constexpr char kConfig[] =
    "[option]\r\nLogDefault=0\r\n"
    "[term]\r\nFileName=d:\\log\\term.txt\r\nMaxQueueCount=200\r\nMaxFileSize=1024\r\n"
    "RebuildFileType=0\r\n"
    "[kill]\r\nFileName=d:\\log\\kill.txt\r\nMaxQueueCount=200\r\nMaxFileSize=1024\r\n"
    "RebuildFileType=0\r\n";

// The documented bound of what SIGKILL can take: each writer queues at most 16 MiB, counting a
// record as its line plus about 150 bytes, and one batch taken from that queue may be on its way
// to the disk. The scenario's lines are 2 + 8 + 2 + device + 2 + 7 + 2 + 80 + CRLF bytes.
constexpr std::uint64_t kQueueBytes = 16u << 20;
std::uint64_t killBound(std::size_t deviceLength) {
    const std::uint64_t line = 10 + 2 + 8 + 2 + deviceLength + 2 + 7 + 2 + 80 + 2;
    return 2 * (kQueueBytes / (line + 150));
}

std::vector<LogFile> logFiles(const std::string& stem) {
    return filesOfLog(hostFolder("d:\\log"), stem, ".txt");
}

bool exitedZero(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto code = runClientWhenAsked(argc, argv)) return *code;
    const ScenarioOptions options = parseOptions(argc, argv, 180s, 15s);
    const int processes = options.quick ? 4 : 16;
    const int threads = 16 / processes;
    const auto phase = options.duration / 3;

    Report report("annalist_signals: the log server ended by SIGTERM and SIGKILL under load");
    ScenarioRoot root(options.keepRoot);
    LogServerRig rig(root.path(), kConfig);
    report.text("16 clients (" + std::to_string(processes) + " processes of " +
                std::to_string(threads) + " threads) log as fast as they can for " +
                std::to_string(phase.count()) +
                " s, then the server gets the signal; the clients stop once their calls fail. "
                "MaxQueueCount 200, catalogue 1 (queued).");

    // --- SIGTERM: every acknowledged record written, exit 0.
    {
        ChildProcess& server = rig.start();
        ClientFleet fleet(root.path() / "clients", "term", "t", processes, threads);
        const bool logging = fleet.waitUntilLogging(180s);
        std::this_thread::sleep_for(phase);  // the load runs for this long
        const auto signalled = std::chrono::steady_clock::now();
        server.signal(SIGTERM);
        const auto ended = server.waitFor(60s);
        const double endSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        const FleetOutcome outcome = fleet.stop();
        kova::com::shutdownRuntime();
        const LogContents log = readLog(logFiles("term"));
        const Reconciliation r = reconcile(outcome, log);
        report.table({"SIGTERM", "value"});
        report.row({"records acknowledged", grouped(r.acknowledged)});
        report.row({"records in the files", grouped(log.lines - log.malformed)});
        report.row({"of them unacknowledged (the call's answer lost with the connection)",
                    grouped(r.unacknowledgedPresent)});
        report.row({"server end",
                    ended ? ChildProcess::describe(*ended) + " after " + fixed(endSeconds, 2) + " s"
                          : "none within 60 s"});
        report.check(logging && outcome.processesFailed == 0 && outcome.clients.size() == 16,
                     "every client logged and reported");
        report.check(r.missing == 0, "SIGTERM: no acknowledged record lost (" + grouped(r.missing) +
                                         " missing of " + grouped(r.acknowledged) + ")");
        report.check(r.duplicated == 0 && r.unknown == 0 && log.malformed == 0,
                     "SIGTERM: every line whole, no record twice");
        // 30 s for a file mutex another process holds, 5 s beyond: the documented bound.
        report.check(exitedZero(ended) && endSeconds <= 35.0,
                     "SIGTERM: exit 0 within the documented 35 s");
        rig.reset();
    }

    // --- SIGKILL: what was queued and not yet written is lost, no more than the queue holds.
    std::uint64_t lost = 0;
    {
        ChildProcess& server = rig.start();
        ClientFleet fleet(root.path() / "clients", "kill", "k", processes, threads);
        const bool logging = fleet.waitUntilLogging(180s);
        std::this_thread::sleep_for(phase);  // the load runs for this long
        server.signal(SIGKILL);
        server.waitFor(60s);
        const FleetOutcome outcome = fleet.stop();
        kova::com::shutdownRuntime();
        const LogContents log = readLog(logFiles("kill"));
        const Reconciliation r = reconcile(outcome, log);
        lost = r.missing;
        const std::uint64_t bound = killBound(std::string("kp0t0").size());
        report.text("\nSIGKILL during load:");
        report.table({"SIGKILL", "value"});
        report.row({"records acknowledged", grouped(r.acknowledged)});
        report.row({"acknowledged and lost (queued, not yet written)", grouped(r.missing)});
        report.row({"documented bound (2 x 16 MiB queue / (line + 150 bytes))", grouped(bound)});
        report.row({"lines not whole after the kill", grouped(log.malformed)});
        report.check(logging && outcome.processesFailed == 0 && outcome.clients.size() == 16,
                     "every client logged and reported");
        report.check(r.missing <= bound, "SIGKILL: the records lost (" + grouped(r.missing) +
                                             ") stay within the queue's bound (" + grouped(bound) +
                                             ")");
        report.check(r.duplicated == 0 && r.unknown == 0, "SIGKILL: no record twice");
        rig.reset();
    }

    // --- Started again: it continues the killed server's file with whole lines.
    {
        rig.start();
        ClientFleet fleet(root.path() / "clients", "kill", "r", processes, threads);
        const bool logging = fleet.waitUntilLogging(180s);
        std::this_thread::sleep_for(phase);  // the load runs for this long
        const FleetOutcome outcome = fleet.stop();
        const auto ended = rig.endWithSigterm();
        const LogContents log = readLog(logFiles("kill"));
        const Reconciliation r = reconcile(outcome, log);
        report.text("\nThe server started again on the killed server's files:");
        report.table({"started again", "value"});
        report.row({"records acknowledged", grouped(r.acknowledged)});
        report.row({"lines in the files (both servers)", grouped(log.lines)});
        report.row({"lines not whole", grouped(log.malformed)});
        report.check(logging && r.acknowledged > 0 && r.missing == 0 && r.duplicated == 0,
                     "restart: every record acknowledged after the restart is in the files once (" +
                         grouped(r.missing) + " missing)");
        report.check(
            log.malformed == 0,
            "restart: every line of the file is whole (" + grouped(log.malformed) + " not" +
                (log.malformedExamples.empty() ? "" : ": " + log.malformedExamples[0]) + ")");
        report.check(exitedZero(ended), "restart: the server ends with exit 0");
    }
    report.text(
        "\nWhat SIGKILL loses: the records a writer has acknowledged (queued) but not yet "
        "appended, at most one queue (16 MiB) plus the batch being written; in this run " +
        grouped(lost) + ".");
    if (!report.passed()) std::cerr << rig.output();
    return report.finish(options);
}
