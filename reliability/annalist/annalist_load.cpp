// 64 log clients for a long while: throughput, call latency, the server's memory over time, and
// every acknowledged record in the rolled-over files exactly once.
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <thread>

#include "LoadClients.h"
#include "LogCheck.h"
#include "LogServerRig.h"
#include "kova/com/server.h"
#include "kova/reliability/MemoryWatch.h"
#include "kova/reliability/Scenario.h"

using namespace kova::reliability;
using namespace kova::reliability::annalist;
using namespace std::chrono_literals;

namespace {

// Also the expected size of outcome.clients, checked below.
constexpr int kClients = 64;  // the most registrations one server takes

// Builds one log, "load", on d:, rolled over by size at `maxFileKib` KiB; other logs are off
// (LogDefault=0).
std::string config(int maxFileKib) {
    return "[option]\r\nLogDefault=0\r\n[load]\r\nFileName=d:\\log\\load.txt\r\n"
           "MaxQueueCount=200\r\nRebuildFileType=0\r\nMaxFreeDisk=1\r\nMaxFileSize=" +
           std::to_string(maxFileKib) + "\r\n";
}

}  // namespace

// The same binary runs as a client process when asked and returns that process's code before any
// scenario setup.
int main(int argc, char** argv) {
    if (auto code = runClientWhenAsked(argc, argv)) return *code;
    const ScenarioOptions options = parseOptions(argc, argv, 600s, 20s);
    // Under the sanitizers 64 instrumented processes would measure the machine's memory rather
    // than the server: the quick run spreads the same 64 clients over 8 processes.
    const int processes = options.quick ? 8 : kClients;
    // 64 / 8 gives 8 threads per process in the quick run and 64 / 64 gives 1 in the full run; a
    // process count that does not divide 64 would start fewer than 64 clients and fail the
    // registration check.
    const int threads = kClients / processes;
    // Small files in the quick run, so that it rolls over too; few enough in the full one to
    // stay below number 999 of a day.
    const int maxFileKib = options.quick ? 1024 : 10240;

    Report report("annalist_load: " + std::to_string(kClients) + " clients for " +
                  std::to_string(options.duration.count()) + " s");
    ScenarioRoot root(options.keepRoot);
    LogServerRig rig(root.path(), config(maxFileKib));
    ChildProcess& server = rig.start();
    // Sampling starts before any client exists, so the samples begin with the idle server.
    MemoryWatch memory(server.pid(), 500ms);

    ClientFleet fleet(root.path() / "clients", "load", "c", processes, threads);
    const bool logging = fleet.waitUntilLogging(180s);
    // The clock starts only after every client is logging, so start-up time stays out of the
    // throughput.
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(options.duration);  // the load runs for this long
    const FleetOutcome outcome = fleet.stop();
    // `seconds` includes the time fleet.stop() took, so the rate is slightly low: 1,200,000
    // records over 600.5 s report 1,998/s.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Memory sampling stops before SIGTERM, so the shutdown does not enter the memory figures.
    memory.stop();

    // SIGTERM writes what is still queued: then the files are complete.
    const auto ended = rig.endWithSigterm();

    // The files are read only after the server has ended, when its queued records have been
    // written.
    const auto files = filesOfLog(hostFolder("d:\\log"), "load", ".txt");
    const LogContents log = readLog(files);
    const Reconciliation r = reconcile(outcome, log);
    const Rollover roll = checkRollover(files, static_cast<std::uintmax_t>(maxFileKib));
    std::uintmax_t bytes = 0;
    // Sums the file sizes for the MiB figure: 52,428,800 bytes show as 50.0 MiB.
    for (const auto& f : files) bytes += f.bytes;

    report.text(std::to_string(processes) + " client processes of " + std::to_string(threads) +
                " thread(s); each thread is a client of its own (its own object and hrInitLog "
                "registration, device cPtT) and calls hrLog (catalogue 1, 80-byte text) in a "
                "loop. Log: MaxQueueCount 200, rollover by size at " +
                std::to_string(maxFileKib) + " KiB. Load average at the end: " + loadAverage() +
                ".");
    report.table({"figure", "value"});
    report.row({"duration", fixed(seconds, 1) + " s"});
    report.row({"records acknowledged", grouped(outcome.acknowledged)});
    // The cast truncates the rate to whole records per second.
    report.row({"records/s acknowledged",
                grouped(static_cast<unsigned long long>(outcome.acknowledged / seconds))});
    report.row({"failed calls", grouped(outcome.failedCalls)});
    report.row({"hrLog latency", outcome.latency.summary()});
    report.row({"server memory", memory.summary()});
    report.row({"log files", std::to_string(files.size()) + ", " +
                                 fixed(static_cast<double>(bytes) / 1048576.0, 1) + " MiB"});
    report.row({"largest file overshoot", grouped(roll.largestOvershoot) + " bytes"});
    report.row({"lines read back", grouped(log.lines)});
    report.row({"server end after SIGTERM", ended ? ChildProcess::describe(*ended) : "hung"});

    report.check(
        outcome.processesFailed == 0,
        "every client process reported (" + std::to_string(outcome.processesFailed) + " did not)");
    report.check(outcome.clients.size() == kClients, std::to_string(outcome.clients.size()) +
                                                         " of " + std::to_string(kClients) +
                                                         " clients registered and logged");
    report.check(logging && outcome.acknowledged > 0, "every client came up and logged");
    report.check(outcome.failedCalls == 0, "no call failed");
    report.check(r.missing == 0,
                 "every acknowledged record is in the files (" + grouped(r.missing) + " missing" +
                     (r.missingExamples.empty() ? "" : ", e.g. " + r.missingExamples[0]) + ")");
    report.check(r.duplicated == 0 && r.unknown == 0, "no record twice, none that was not sent (" +
                                                          grouped(r.duplicated) + " twice, " +
                                                          grouped(r.unknown) + " unknown)");
    report.check(log.malformed == 0,
                 "every line whole and of a record's shape (" + grouped(log.malformed) + " not" +
                     (log.malformedExamples.empty() ? "" : ": " + log.malformedExamples[0]) + ")");
    // At least two files are required, so the run must write more than `maxFileKib` KiB; that is
    // why the quick run uses 1 MiB files.
    report.check(files.size() >= 2 && roll.numbered && roll.sizesHeld,
                 "the files rolled over by size, numbered without gaps" +
                     (roll.problem.empty() ? std::string() : " (" + roll.problem + ")"));
    checkMemorySteady(report, memory, "the server");
    report.check(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0,
                 "the server ends with exit 0 on SIGTERM");
    // The server's output is printed only when a check failed.
    if (!report.passed()) std::cerr << rig.output();
    return report.finish(options);
}
