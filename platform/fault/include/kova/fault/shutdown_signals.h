// Ending a server cleanly on SIGTERM (what a service manager sends at shutdown) and SIGINT
// (Ctrl+C): while a ShutdownSignals object lives, these signals no longer end the process;
// each one calls `onSignal` on a thread of the object's own, where the server stops taking
// work, finishes what it has accepted and then ends with exit code 0.
//
// The handler only writes the signal number to a pipe (async-signal-safe); everything else
// runs on the object's thread. One object per process at a time: a second one installs
// nothing (installed() is false) and never calls its function.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace kova::fault {

class ShutdownSignals {
  public:
    // `onSignal` may be called more than once (once per signal) and must not block for long.
    explicit ShutdownSignals(std::function<void()> onSignal);
    // Puts back the handlers that were there before and joins the thread.
    ~ShutdownSignals();
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

    bool installed() const { return thread_.joinable(); }
    // The last SIGTERM or SIGINT received, 0 while none has come.
    int received() const { return received_.load(); }

  private:
    void watch();

    std::function<void()> onSignal_;
    std::atomic<int> received_{0};
    int readFd_ = -1;
    int writeFd_ = -1;
    std::thread thread_;
};

}  // namespace kova::fault
