// The line a simulator plays the device on: a pseudo-terminal pair whose slave side is the tty a
// client opens, published in the device map of $KOVA_ROOT as comN, and the stop-signal loop of the
// simulator programs. Not a device: the simulators (echo, comboard) build on it.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace kova::sim {

class PtyLine {
  public:
    // Opens the pair (the master side non-blocking), holds the slave side open so the line stays
    // up between its users, and links it as comN when port > 0. The line keeps the system's
    // default settings unless `raw`. Throws std::system_error.
    PtyLine(int port, bool raw);
    ~PtyLine();  // removes the link, closes the pair
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    int master() const { return m_master; }
    const std::filesystem::path& linePath() const { return m_linePath; }
    int port() const { return m_port; }

  private:
    int m_port;
    int m_master = -1;
    int m_slave = -1;
    std::filesystem::path m_linePath;
    std::string m_linkName;
};

// The thread that serves a simulator's line, with the descriptor that wakes its poll() when there
// is work for it or it is to stop.
class LineService {
  public:
    LineService();   // throws std::system_error
    ~LineService();  // stops the thread
    LineService(const LineService&) = delete;
    LineService& operator=(const LineService&) = delete;

    void start(std::function<void()> body);
    // Asks the body to end (stopping() turns true, the wake descriptor fires) and joins it.
    void stop();
    bool stopping() const { return m_stopping.load(); }
    int wakeFd() const { return m_wake; }
    void poke() const;
    // Takes what poke() left on the wake descriptor.
    void drain() const;

  private:
    int m_wake = -1;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// For a simulator program: blocks SIGINT and SIGTERM and returns a descriptor that reports them.
int blockStopSignals();
// Serves until a stop signal: each standard-input line (when readStdin) goes to onLine, and
// onPeriod runs every periodMs milliseconds (when above 0).
void serveUntilStopped(int signals, bool readStdin,
                       const std::function<void(const std::string&)>& onLine, int periodMs,
                       const std::function<void()>& onPeriod);

}  // namespace kova::sim
