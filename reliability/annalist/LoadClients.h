// Log clients for the scenarios: processes (this same program, started with --client) whose
// threads each register as a client of their own and log numbered records as fast as the server
// takes them, until told to stop or until the server is gone. Each process writes what it was
// acknowledged for and its call latencies to a file the scenario reads back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kova/reliability/ChildProcess.h"
#include "kova/reliability/Latency.h"

namespace kova::reliability::annalist {

// The text of record `seq` of `device`: its identity, then padding to a line of ~120 bytes.
std::string recordText(const std::string& device, std::uint64_t seq);

// When argv asks for the client role, runs it and returns its exit code; nothing otherwise.
// Call first in main.
std::optional<int> runClientWhenAsked(int argc, char** argv);

// What one client (one registration) was told.
struct ClientOutcome {
    std::uint64_t sent = 0;             // calls made: records 0 .. sent-1
    std::vector<std::uint64_t> failed;  // records whose call did not return S_OK, ascending
    // The first record sent after the client saw the scenario's mark (ClientFleet::mark); `sent`
    // when it never did. Seen within 16 records.
    std::uint64_t firstAfterMark = 0;
    bool acknowledged(std::uint64_t seq) const;
    std::uint64_t acknowledgedCount() const { return sent - failed.size(); }
};

struct FleetOutcome {
    std::map<std::string, ClientOutcome> clients;  // by device name
    LatencyHistogram latency;                      // of the calls that returned S_OK
    std::uint64_t acknowledged = 0;
    std::uint64_t failedCalls = 0;
    int processesFailed = 0;  // ended otherwise than with exit 0 or left no results
};

class ClientFleet {
  public:
    // Starts `processes` client processes of `threads` clients each, named `prefix`p<i>t<j>,
    // registering under `section`; `workDir` holds their stop mark and results.
    ClientFleet(const std::filesystem::path& workDir, const std::string& section,
                const std::string& prefix, int processes, int threads);
    ~ClientFleet();

    // Waits until every client has registered and starts logging; false when one failed or
    // `timeout` passed first. Load durations count from here: sanitizer builds start slowly.
    bool waitUntilLogging(std::chrono::seconds timeout);
    // Sets the mark that clients note the position of (a moment of the scenario, in records).
    void mark();
    // Tells every client to stop, waits for the processes and gathers what they report.
    FleetOutcome stop();
    std::vector<pid_t> pids() const;

  private:
    std::filesystem::path stopMark_;
    std::filesystem::path mark_;
    std::filesystem::path workDir_;
    std::string prefix_;
    int clients_ = 0;
    std::vector<std::filesystem::path> results_;
    std::vector<std::unique_ptr<ChildProcess>> processes_;
};

}  // namespace kova::reliability::annalist
