// One invocation of linkhost-cli on a Comm object: the link configured once with InitComm2,
// then each command as one call (listen: events on, blocks printed as they arrive, events
// off), each result printed at once. Stops early on SIGINT or SIGTERM (see stop()).
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "CommandLine.h"
#include "ResultPrinter.h"
#include "kova/com/unknown.h"
#include "linkhost/IComm.h"

namespace linkhost::cli {

// Prints results to one stream, one whole line at a time (events arrive on other threads).
class Printer {
  public:
    Printer(std::FILE* out, bool json) : out_(out), json_(json) {}
    void print(const Result& result);

  private:
    std::mutex mutex_;
    std::FILE* out_;
    bool json_;
};

class Session {
  public:
    Session(kova::com::ComPtr<IComm> comm, Printer& printer);
    ~Session();  // closes the link
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Configures the link; false (printed as command "init") when the server refuses it.
    bool open(const LinkOptions& link);
    // Runs the commands in order; true when every call returned S_OK.
    bool run(const std::vector<Command>& commands);
    // From another thread: ends a listen at once, cancels a running call of this object and
    // runs no further command.
    void stop();

  private:
    kova::com::HRESULT runOne(const Command& command, Result& result);
    kova::com::HRESULT listen(const Command& command, Result& result);
    kova::com::HRESULT advise();

    class Sink;
    kova::com::ComPtr<IComm> comm_;
    Printer& printer_;
    LinkOptions link_;
    kova::com::ComPtr<Sink> sink_;
    kova::com::ComPtr<kova::com::IConnectionPoint> point_;
    kova::com::DWORD cookie_ = 0;
    std::mutex mutex_;
    std::condition_variable stopped_;
    std::condition_variable idle_;
    bool stop_ = false;
    bool busy_ = false;  // a command's calls are running
};

}  // namespace linkhost::cli
