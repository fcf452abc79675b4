// Log client processes and how the scenario reads back what they were acknowledged for.
#include "LoadClients.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "annalist/IAnnalist.h"
#include "kova/com/activation.h"
#include "kova/com/server.h"
#include "kova/reliability/Scenario.h"

namespace kova::reliability::annalist {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The argv[1] value that runClientWhenAsked takes as a request to run the client role.
constexpr char kClientRole[] = "--log-client";
// A server that is gone fails every call at once: this many failures in a row end a client.
constexpr int kFailuresThatEndAClient = 20;

// Each report is filled by one worker thread in its own slot of runClient's vector, so it needs no
// lock. `device` stays empty when registration failed, and runClient skips such reports.
struct ThreadReport {
    std::string device;
    ClientOutcome outcome;
    std::unordered_map<std::uint64_t, std::uint64_t> latencyMicros;  // value -> count
};

// Registers with the log server as `device`, then logs records 0, 1, 2, ... until the stop file
// exists or 20 calls in a row fail. The stop and mark files are checked only on every 16th record,
// so a client notices them up to 15 records late.
void logUntilStopped(const std::string& section, const std::string& device,
                     const stdfs::path& stopMark, ThreadReport& report) {
    // This is the same name ClientFleet builds for mark_, so both sides agree on it without
    // passing it.
    const stdfs::path mark = stopMark.string() + "-mark";
    bool marked = false;
    using kova::com::Bstr;
    report.device = device;
    kova::com::ComPtr<::annalist::IAnnalist> log;
    if (kova::com::createInstance(::annalist::kAnnalistProgId, &log,
                                  kova::com::CLSCTX_LOCAL_SERVER) != kova::com::S_OK ||
        log->hrInitLog(Bstr::fromUtf8(section).get(), Bstr::fromUtf8(device).get()) !=
            kova::com::S_OK) {
        std::cerr << device << ": cannot register with the log server\n";
        return;
    }
    // Creates <device>.logging next to the stop mark; waitUntilLogging counts these files to tell
    // when every client is registered.
    std::ofstream(stopMark.parent_path() / (device + ".logging")).flush();
    int failuresInARow = 0;
    for (std::uint64_t seq = 0;; ++seq) {
        if (seq % 16 == 0) {
            if (::access(stopMark.c_str(), F_OK) == 0) break;
            if (!marked && ::access(mark.c_str(), F_OK) == 0) {
                marked = true;
                report.outcome.firstAfterMark = seq;
            }
        }
        const Bstr text = Bstr::fromUtf8(recordText(device, seq));
        const auto start = std::chrono::steady_clock::now();
        const auto hr = log->hrLog(text.get(), 1, 1);
        const auto took = std::chrono::steady_clock::now() - start;
        // Counts every call, failed or not, so records 0 .. sent-1 were all attempted.
        report.outcome.sent = seq + 1;
        if (hr == kova::com::S_OK) {
            failuresInARow = 0;
            // Latencies are bucketed by whole microseconds, and each bucket holds the number of
            // successful calls that took that long.
            ++report.latencyMicros[static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(took).count())];
        } else {
            // seq only grows, so `failed` stays in ascending order, as the binary search in
            // acknowledged needs.
            report.outcome.failed.push_back(seq);
            if (++failuresInARow >= kFailuresThatEndAClient) break;
        }
    }
    // A client that never saw the mark reports `sent`, so every one of its records counts as
    // before the mark.
    if (!marked) report.outcome.firstAfterMark = report.outcome.sent;
    // The log is closed only when the last call succeeded; after a run of failures the server is
    // treated as gone.
    if (failuresInARow == 0) log->hrCloseLog();
}

int runClient(const std::string& section, const std::string& name, int threads,
              const stdfs::path& stopMark, const stdfs::path& resultFile) {
    // Allows the out-of-process server up to a minute to start before activation gives up.
    kova::com::setServerStartTimeout(60s);
    std::vector<ThreadReport> reports(static_cast<std::size_t>(threads));
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                logUntilStopped(section, name + "t" + std::to_string(t), stopMark,
                                reports[static_cast<std::size_t>(t)]);
            });
    }
    kova::com::shutdownRuntime();
    // Written aside and renamed: the scenario reads whole reports or none.
    const stdfs::path partial = resultFile.string() + ".partial";
    {
        std::ofstream out(partial);
        std::unordered_map<std::uint64_t, std::uint64_t> latency;
        for (const auto& r : reports) {
            // An empty device means the thread never registered, so it writes no line.
            if (r.device.empty()) continue;
            out << "client " << r.device << ' ' << r.outcome.sent << ' ' << r.outcome.firstAfterMark
                << ' ' << r.outcome.failed.size();
            for (auto seq : r.outcome.failed) out << ' ' << seq;
            out << '\n';
            // Merges the per-thread histograms into one, keyed by microseconds.
            for (const auto& [micros, count] : r.latencyMicros) latency[micros] += count;
        }
        for (const auto& [micros, count] : latency)
            out << "latency " << micros << ' ' << count << '\n';
        // On a write error only the .partial file remains, and the nonzero exit makes stop() count
        // this process as failed.
        if (!out) return 1;
    }
    stdfs::rename(partial, resultFile);
    return 0;
}

}  // namespace

// For device "cp0t1" and seq 7 this gives "id=cp0t1:7 " followed by 'x' up to 80 characters;
// resize also cuts longer text down to 80. parseLine compares log lines against this text exactly.
std::string recordText(const std::string& device, std::uint64_t seq) {
    std::string text = "id=" + device + ":" + std::to_string(seq) + " ";
    text.resize(80, 'x');
    return text;
}

// Returns nothing when argv[1] is not the client role, 2 for a wrong argument count, and otherwise
// runClient's exit code. THREADS is read with atoi, so text that is not a number gives 0.
std::optional<int> runClientWhenAsked(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) != kClientRole) return std::nullopt;
    if (argc != 7) {
        std::cerr << "usage: " << argv[0] << ' ' << kClientRole
                  << " SECTION NAME THREADS STOPMARK RESULTFILE\n";
        return 2;
    }
    return runClient(argv[2], argv[3], std::atoi(argv[4]), argv[5], argv[6]);
}

// A record counts as acknowledged when it was sent and is not listed in `failed`.
bool ClientOutcome::acknowledged(std::uint64_t seq) const {
    return seq < sent && !std::binary_search(failed.begin(), failed.end(), seq);
}

// Removes any stop or mark file left from an earlier run before starting the children; a leftover
// stop file would end every client on its first check. Each child runs this same executable from
// binDir(), started in the client role.
ClientFleet::ClientFleet(const stdfs::path& workDir, const std::string& section,
                         const std::string& prefix, int processes, int threads)
    : stopMark_(workDir / (prefix + "-stop")),
      mark_(stopMark_.string() + "-mark"),
      workDir_(workDir),
      prefix_(prefix),
      clients_(processes * threads) {
    stdfs::create_directories(workDir);
    stdfs::remove(stopMark_);
    stdfs::remove(mark_);
    const std::string self = (binDir() / stdfs::read_symlink("/proc/self/exe").filename()).string();
    for (int p = 0; p < processes; ++p) {
        const std::string name = prefix + "p" + std::to_string(p);
        results_.push_back(workDir / (name + ".results"));
        processes_.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{self, kClientRole, section, name, std::to_string(threads),
                                     stopMark_.string(), results_.back().string()},
            std::vector<std::string>{}, (workDir / (name + ".output")).string()));
    }
}

// Writes the stop file, so clients that are still running end even when stop() was never called.
ClientFleet::~ClientFleet() {
    std::ofstream(stopMark_).flush();
}

std::vector<pid_t> ClientFleet::pids() const {
    std::vector<pid_t> all;
    for (const auto& p : processes_) all.push_back(p->pid());
    return all;
}

// Polls workDir_ for .logging files with the fleet's prefix. It gives up as soon as any process
// has ended, because a dead client will never leave its file.
bool ClientFleet::waitUntilLogging(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int logging = 0;
        for (const auto& entry : stdfs::directory_iterator(workDir_)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(prefix_) && name.ends_with(".logging")) ++logging;
        }
        if (logging >= clients_) return true;
        bool anyEnded = false;
        for (auto& p : processes_) anyEnded = anyEnded || !p->running();
        if (anyEnded || std::chrono::steady_clock::now() > deadline) return false;
        // The clients leave a file each; there is nothing to block on for a file to appear.
        std::this_thread::sleep_for(50ms);
    }
}

void ClientFleet::mark() {
    std::ofstream(mark_).flush();
}

// Reads the processes' results in order. A process that timed out, exited with a nonzero code or
// left no readable file adds one to processesFailed and nothing else.
FleetOutcome ClientFleet::stop() {
    std::ofstream(stopMark_).flush();
    FleetOutcome fleet;
    for (std::size_t i = 0; i < processes_.size(); ++i) {
        const auto status = processes_[i]->waitFor(120s);
        std::ifstream in(results_[i]);
        if (!status || *status != 0 || !in) {
            ++fleet.processesFailed;
            continue;
        }
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string kind;
            fields >> kind;
            if (kind == "client") {
                std::string device;
                ClientOutcome outcome;
                std::size_t failures = 0;
                // The fields are read in the order runClient writes them: device, sent,
                // firstAfterMark, the failure count, then the failed seqs.
                fields >> device >> outcome.sent >> outcome.firstAfterMark >> failures;
                outcome.failed.resize(failures);
                for (auto& seq : outcome.failed) fields >> seq;
                fleet.acknowledged += outcome.acknowledgedCount();
                fleet.failedCalls += failures;
                fleet.clients[device] = std::move(outcome);
            } else if (kind == "latency") {
                std::uint64_t micros = 0, count = 0;
                fields >> micros >> count;
                // Each latency line is expanded into one histogram entry per call it counted.
                for (std::uint64_t k = 0; k < count; ++k)
                    fleet.latency.add(std::chrono::microseconds(micros));
            }
        }
    }
    return fleet;
}

}  // namespace kova::reliability::annalist
