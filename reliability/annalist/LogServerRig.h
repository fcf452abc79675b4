// The log server of a scenario: its own copy beside its own configuration in the scenario's
// system root, registered there, started by the scenario itself (so that the scenario holds its
// process id, signals it and sees how it ended) and never by activation.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kova/reliability/ChildProcess.h"

namespace kova::reliability::annalist {

class LogServerRig {
  public:
    // Copies the server next to `config` (the text of KovaAnnalist.cfg) under `root` and
    // registers it; activation is pointed at a program that cannot serve, so that only the
    // server started here answers. Throws std::runtime_error.
    LogServerRig(const std::filesystem::path& root, const std::string& config);

    // Starts the server and waits until it takes clients. Throws when it does not come up.
    ChildProcess& start();
    ChildProcess* server() { return server_.get(); }
    // Closes this process's connections, sends the server SIGTERM and waits up to a minute for
    // its end: the wait status, nothing when it did not end.
    std::optional<int> endWithSigterm();
    // Forgets the ended (or never started) server, so that another can be started.
    void reset() { server_.reset(); }

    // Everything the servers wrote to standard output and error.
    std::string output() const;

  private:
    std::filesystem::path bin_;
    std::filesystem::path outputFile_;
    std::unique_ptr<ChildProcess> server_;
};

// The host folder of a Windows-style path of the current system root ("d:\\log").
std::filesystem::path hostFolder(const std::string& windowsPath);

// The lines of the server's diagnostic file (d:\atmannalist.txt) that contain `text`.
std::size_t diagnosticLinesWith(const std::string& text);
std::string diagnosticFile();

}  // namespace kova::reliability::annalist
