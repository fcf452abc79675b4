// The server of a Linkhost scenario: this run's copy of `linkhost` in the scenario's system root
// (its comlog.txt lands beside it), registered there so that clients start it by activation; the
// processes running that copy, their open descriptors and the endpoint they serve.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PipedChild.h"

namespace kova::reliability::linkhost {

// The COM port the scenarios' echo device is published as.
inline constexpr int kPort = 3;

class LinkhostRig {
  public:
    // Copies the server built beside this program into `root`/bin and registers it. Throws
    // std::runtime_error when that fails.
    explicit LinkhostRig(const std::filesystem::path& root);

    const std::filesystem::path& server() const { return server_; }
    // Processes running this copy of the server (its crash-report helper and zombies left out).
    std::set<pid_t> serverPids() const;
    // The one server process, once there is exactly one within `timeout`.
    std::optional<pid_t> waitForServer(std::chrono::milliseconds timeout) const;
    // Whether no server process is left within `timeout`.
    bool waitForNoServer(std::chrono::milliseconds timeout) const;
    // The socket file clients connect to.
    std::filesystem::path endpoint() const;
    std::string traceLog() const;

  private:
    std::filesystem::path root_;
    std::filesystem::path server_;
};

// This program, to start again in another role (Roles.h).
std::string selfPath();

// The echo device as a process of its own (this program's device role) on the scenario's port,
// once it reported its line ready. Throws std::runtime_error when it did not within `timeout`.
std::unique_ptr<PipedChild> startDevice(std::chrono::milliseconds timeout);

// Open descriptors of `pid` (entries of /proc/PID/fd), nothing once it is gone.
std::optional<long> openDescriptors(pid_t pid);

// Open descriptors of `pid` less one event descriptor per thread (every thread of the platform
// has one to sleep on), so that pools of threads growing and shrinking do not hide a leak or
// look like one; nothing once it is gone.
std::optional<long> descriptorsBeyondThreads(pid_t pid);

// What the open descriptors of `pid` are (their /proc/PID/fd links: files, "socket:[N]",
// "anon_inode:[eventfd]"...), sorted; empty once it is gone.
std::vector<std::string> descriptorTargets(pid_t pid);
// The entries of `after` that `before` lacks, as "target x count" text ("" when none).
std::string addedDescriptors(const std::vector<std::string>& before,
                             const std::vector<std::string>& after);

// Waits until `condition` holds or `timeout` passes, looking again every few milliseconds: for
// states of other processes that announce nothing (a process gone, a descriptor closed).
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// The steady clock in nanoseconds: the same clock in every process of the machine.
long long monotonicNanos();

}  // namespace kova::reliability::linkhost
