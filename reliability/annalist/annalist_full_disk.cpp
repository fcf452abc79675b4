// The log folder's disk filled to the last byte while clients log: the diagnostic file says so,
// the records of the batches that did not fit are counted there, the files already written stay
// whole, and once space returns the same writer goes on.
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "LoadClients.h"
#include "LogCheck.h"
#include "LogServerRig.h"
#include "kova/com/server.h"
#include "kova/fs.h"
#include "kova/reliability/Scenario.h"
#include "kova/reliability/SmallDisk.h"

using namespace kova::reliability;
using namespace kova::reliability::annalist;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

// Two logs on the small disk (drive e:): "before" is written in full before the disk fills and
// must come through untouched (the disk-space rule deletes files of the log that is short only);
// "full" takes the load while the disk is full and after space returns. The diagnostic file
// stays on d:, so that its lines can be read.
constexpr char kConfig[] =
    "[option]\r\nLogDefault=0\r\n"
    "[before]\r\nFileName=e:\\log\\before.txt\r\nMaxQueueCount=200\r\nMaxFreeDisk=1\r\n"
    "[full]\r\nFileName=e:\\log\\full.txt\r\nMaxQueueCount=200\r\nMaxFreeDisk=1\r\n";
// Room for the "before" log and for everything "full" writes after space returns.
constexpr std::size_t kDiskBytes = 512u << 20;
constexpr auto kBeforeLoad = std::chrono::seconds(3);

std::vector<LogFile> logFiles(const std::string& stem) {
    return filesOfLog(hostFolder("e:\\log"), stem, ".txt");
}

// Sum of n over the diagnostic lines "batch of <n> records lost: ..." that name `file`.
std::uint64_t recordsReportedLost(const std::string& file, std::size_t* lines) {
    std::istringstream diagnostics(diagnosticFile());
    const std::regex lost("batch of ([0-9]+) records lost: .*");
    std::uint64_t records = 0;
    *lines = 0;
    std::smatch m;
    for (std::string line; std::getline(diagnostics, line);)
        if (line.find(file) != std::string::npos && std::regex_search(line, m, lost)) {
            records += std::stoull(m[1].str());
            ++*lines;
        }
    return records;
}

// Waits until `count` records of the "before" log are on disk (its writer writes when its clients
// close, in the background).
bool waitForRecords(const std::string& stem, std::uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        const LogContents log = readLog(logFiles(stem));
        if (log.lines - log.malformed >= count) return true;
        std::this_thread::sleep_for(100ms);  // the writer gives no sign of a batch written
    }
    return false;
}

// Waits until records of `devices` clients are in the files of `stem`: they have registered and
// their writer has written.
bool waitForDevices(const std::string& stem, std::size_t devices) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (readLog(logFiles(stem)).copies.size() >= devices) return true;
        std::this_thread::sleep_for(100ms);  // the writer gives no sign of a batch written
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto code = runClientWhenAsked(argc, argv)) return *code;
    const ScenarioOptions options = parseOptions(argc, argv, 90s, 15s);
    Report report("annalist_full_disk: the log folder's disk full during load");
    if (const auto why = enterPrivateMountNamespace(argc, argv)) {
        report.text("Skipped: no private mount namespace here (" + *why + ").");
        return report.finish(options);
    }
    const auto phase = options.duration / 3;
    ScenarioRoot root(options.keepRoot);
    SmallDisk disk(root.path() / "small-disk", kDiskBytes);
    stdfs::create_directories(root.path() / "dosdevices");
    stdfs::create_directory_symlink(disk.path(), root.path() / "dosdevices" / "e:");
    LogServerRig rig(root.path(), kConfig);
    rig.start();

    // 1. A log written completely while there is room.
    FleetOutcome before;
    bool beforeLogging = false;
    {
        ClientFleet fleet(root.path() / "clients", "before", "b", 2, 2);
        beforeLogging = fleet.waitUntilLogging(180s);
        std::this_thread::sleep_for(std::min<std::chrono::seconds>(phase, kBeforeLoad));
        before = fleet.stop();
    }
    const bool beforeWritten = waitForRecords("before", before.acknowledged);

    // 2. The disk filled while the clients of "full" log; 3. space given back.
    ClientFleet fleet(root.path() / "clients", "full", "f", 2, 2);
    const bool fullLogging = waitForDevices("full", 4);  // registered, records on the disk
    disk.fill();
    const std::size_t freeWhenFull = disk.freeBytes();
    std::this_thread::sleep_for(phase);  // the load runs on the full disk for this long
    disk.release();
    fleet.mark();
    std::this_thread::sleep_for(phase);  // and after space returned
    const FleetOutcome full = fleet.stop();
    const auto ended = rig.endWithSigterm();

    const LogContents beforeLog = readLog(logFiles("before"));
    const Reconciliation beforeCheck = reconcile(before, beforeLog);
    const auto fullFiles = logFiles("full");
    const LogContents fullLog = readLog(fullFiles);
    const Reconciliation fullCheck = reconcile(full, fullLog);
    std::size_t lostLines = 0;
    const std::uint64_t reportedLost = recordsReportedLost("full", &lostLines);
    const std::size_t shortLines = diagnosticLinesWith("e:\\");

    // Records are lost only while the disk is short; from the moment space returned on, every
    // acknowledged record is in the files.
    std::uint64_t afterRelease = 0, missingAfterRelease = 0;
    for (const auto& [device, outcome] : full.clients) {
        const auto found = fullLog.copies.find(device);
        const std::vector<std::uint8_t> none;
        const auto& copies = found == fullLog.copies.end() ? none : found->second;
        for (std::uint64_t seq = outcome.firstAfterMark; seq < outcome.sent; ++seq) {
            if (!outcome.acknowledged(seq)) continue;
            ++afterRelease;
            if (seq >= copies.size() || copies[seq] == 0) ++missingAfterRelease;
        }
    }

    report.text(
        "A 512 MiB tmpfs is drive e: of the log files (MaxFreeDisk 1 MiB, MaxQueueCount "
        "200); 4 clients (2 processes of 2 threads) log for " +
        std::to_string(std::min<std::chrono::seconds>(phase, kBeforeLoad).count()) +
        " s into log \"before\" and close; then 4 clients log into log \"full\": once "
        "each has records on the disk a filler takes every free byte of it for " +
        std::to_string(phase.count()) + " s, and they go on for " + std::to_string(phase.count()) +
        " s after the filler is removed. The diagnostic file is on d:.");
    report.table({"figure", "value"});
    report.row({"\"before\" records acknowledged / in the files",
                grouped(before.acknowledged) + " / " + grouped(beforeCheck.present)});
    report.row({"free bytes after the filler", grouped(freeWhenFull)});
    report.row({"\"full\" records acknowledged", grouped(full.acknowledged)});
    report.row({"\"full\" calls failed", grouped(full.failedCalls)});
    report.row({"\"full\" acknowledged and not in the files", grouped(fullCheck.missing)});
    report.row({"records reported lost in the diagnostic file",
                grouped(reportedLost) + " in " + grouped(lostLines) + " lines"});
    report.row({"disk-short lines (drive e:)", grouped(shortLines)});
    report.row({"\"full\" records acknowledged after space returned / missing of them",
                grouped(afterRelease) + " / " + grouped(missingAfterRelease)});
    report.row({"server end after SIGTERM", ended ? ChildProcess::describe(*ended) : "hung"});

    report.text(
        "\nWhile less than MaxFreeDisk is free, the writer's disk-space rule (docs/annalist.md, "
        "Disk space) deletes the 10 oldest files of the short log before every batch, the "
        "current one included: on a disk that something else filled, the log deletes its "
        "own newest records batch after batch. The acknowledged records missing are those "
        "of the files it deleted and of batches reported lost; the other log on the disk "
        "is never touched.");
    report.check(beforeLogging && before.acknowledged > 0 && beforeWritten &&
                     beforeCheck.missing == 0 && beforeLog.malformed == 0 &&
                     beforeCheck.duplicated == 0,
                 "what was written before the disk filled is all there, every line whole");
    report.check(fullLogging, "the clients of \"full\" logged before the disk filled");
    report.check(shortLines > 0,
                 "the diagnostic file reports the short disk (" + grouped(shortLines) + " lines)");
    report.check(
        fullLog.malformed == 0 && fullCheck.duplicated == 0 && fullCheck.unknown == 0,
        "every line of the log written across the full disk is whole (" +
            grouped(fullLog.malformed) + " not" +
            (fullLog.malformedExamples.empty() ? "" : ": " + fullLog.malformedExamples[0]) +
            "), no record twice");
    report.check(afterRelease > 0 && missingAfterRelease == 0,
                 "writing resumed when space returned: every record acknowledged after it is in "
                 "the files");
    report.check(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0,
                 "the server ends with exit 0 on SIGTERM");
    if (!report.passed()) std::cerr << rig.output() << diagnosticFile();
    return report.finish(options);
}
