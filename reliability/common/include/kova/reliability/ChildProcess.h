// A program a scenario starts (server, simulator, client): started at construction, killed and
// reaped at destruction if still running, so no scenario leaves a process behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kova::reliability {

// Waits up to `timeout` for the child `pid` to end and reaps it: its wait status, nothing while
// it still runs.
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds timeout);

class ChildProcess {
  public:
    // Starts `args[0]` (a path) with `args` and this process's environment plus `extraEnv`
    // ("NAME=value"); stdout and stderr go to `outputFile` when one is named, or stdout alone to
    // the descriptor `stdoutFd` when one is given. Throws std::runtime_error when it cannot be
    // started.
    explicit ChildProcess(std::vector<std::string> args, std::vector<std::string> extraEnv = {},
                          const std::string& outputFile = {}, int stdoutFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void signal(int signo);

    // The wait status once it ended within `timeout`, nothing otherwise.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);

    // "exit 0", "signal 9 (Killed)".
    static std::string describe(int waitStatus);

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace kova::reliability
