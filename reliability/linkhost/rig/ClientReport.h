// The scenario's side of its loop clients (Roles.h): starting them, waiting until each has its
// link, and collecting what each reported and the latencies it measured.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PipedChild.h"
#include "kova/reliability/Latency.h"

namespace kova::reliability::linkhost {

struct ClientEvent {
    bool ok = false;  // "ok" (back after failures) or "fail"
    long long nanos = 0;
    std::string what;  // the failed call and its result, or the number of failed exchanges
};

struct ClientResult {
    bool finished = false;  // reported its end ("done" and "errors")
    int exitStatus = -1;    // wait status, -1 when it did not end
    unsigned long long exchanges = 0, mismatches = 0, failed = 0;
    std::string longestCall;
    long long longestMs = 0;
    std::string errors;  // "CALL:HRESULT=COUNT ..."
    std::vector<ClientEvent> events;
    LatencyHistogram latencies;
};

class LoopClients {
  public:
    // Starts `count` loop clients of `duration` (this program in its client role), their latency
    // files under `folder`.
    LoopClients(int count, std::chrono::seconds duration, const std::filesystem::path& folder);

    // Whether every client reported its link ready within `timeout`.
    bool waitReady(std::chrono::milliseconds timeout);
    // Ends the clients before their time (SIGTERM: each finishes its exchange and reports).
    void stop();
    // Reads every client's report, each allowed to end within `grace` after its duration (or
    // after stop()).
    std::vector<ClientResult> collect(std::chrono::milliseconds grace);

  private:
    std::chrono::steady_clock::time_point end_;
    std::vector<std::unique_ptr<PipedChild>> children_;
    std::vector<std::filesystem::path> latencyFiles_;
    std::vector<std::vector<std::string>> early_;  // lines read while waiting for "ready"
};

// Figures over all clients.
struct ClientTotals {
    unsigned long long exchanges = 0, mismatches = 0, failed = 0;
    unsigned long long fewest = 0, most = 0;  // exchanges of the least and the most served client
    bool allFinished = true;
    long long longestMs = 0;
    std::string longestCall;
    LatencyHistogram latencies;
};
ClientTotals totalsOf(const std::vector<ClientResult>& results);

}  // namespace kova::reliability::linkhost
