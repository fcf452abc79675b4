// A process of a scenario whose standard output the scenario reads line by line, each read
// bounded in time, so that a client that hangs shows as a finding instead of hanging the scenario.
// Killed and reaped at destruction if still running.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kova/reliability/ChildProcess.h"

namespace kova::reliability {

class PipedChild {
  public:
    // Starts `args[0]` (a path) with `args`; standard error stays the scenario's. Throws
    // std::runtime_error when it cannot be started.
    explicit PipedChild(std::vector<std::string> args);
    ~PipedChild();
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    pid_t pid() const { return child_->pid(); }
    // The next line (without the newline) once it came within `timeout`; nothing on time-out or
    // at the end of the output.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    void signal(int signo) { child_->signal(signo); }
    // The wait status once it ended within `timeout`.
    std::optional<int> waitFor(std::chrono::milliseconds timeout) {
        return child_->waitFor(timeout);
    }

  private:
    PipedChild(std::vector<std::string> args, std::array<int, 2> pipe);

    int out_ = -1;
    std::string buffer_;
    std::unique_ptr<ChildProcess> child_;
};

}  // namespace kova::reliability
