// Preparing, registering and starting the scenario's own log server.
#include "LogServerRig.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "annalist/IAnnalist.h"
#include "kova/com/activation.h"
#include "kova/com/registration.h"
#include "kova/com/server.h"
#include "kova/fs.h"
#include "kova/reliability/Scenario.h"

namespace kova::reliability::annalist {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Reads the whole file as bytes through its stream buffer; a file that cannot be opened gives an
// empty string rather than an exception.
std::string readAll(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Order matters: the server is placed and configured first, then registers itself with /RegServer,
// and only afterwards is the class entry overwritten to point at /bin/false. Done the other way
// round, the server's own registration would undo the redirect and activation could launch a
// second server.
LogServerRig::LogServerRig(const stdfs::path& root, const std::string& config)
    : bin_(root / "bin"), outputFile_(root / "server-output.txt") {
    stdfs::create_directories(bin_);
    const stdfs::path server = bin_ / "annalist";
    // The server reads its configuration beside itself: a link of its own in this root.
    std::error_code ec;
    // A failed hard link (for instance across file systems) falls back to a copy, and copy_file
    // throws when that fails too. A server already at this path makes both fail, so a second rig
    // on the same root throws here.
    stdfs::create_hard_link(binDir() / "annalist", server, ec);
    if (ec) stdfs::copy_file(binDir() / "annalist", server);
    std::ofstream(bin_ / "KovaAnnalist.cfg", std::ios::binary) << config;

    ChildProcess reg({server.string(), "/RegServer"}, {}, outputFile_.string());
    const auto status = reg.waitFor(60s);
    // A registration that is still running after 60 s (no status) counts as a failure, just as a
    // non-zero exit does.
    if (!status || *status != 0) throw std::runtime_error("cannot register the log server");
    kova::com::ClassRegistration unusable;
    unusable.clsid = ::annalist::CLSID_Annalist;
    unusable.description = "Annalist Class";
    unusable.progId = ::annalist::kAnnalistProgId;
    unusable.kind = kova::com::ServerKind::Local;
    unusable.serverPath = "/bin/false";
    if (kova::com::registerClass(unusable) != kova::com::S_OK)
        throw std::runtime_error("cannot point activation away from the log server");
}

ChildProcess& LogServerRig::start() {
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{(bin_ / "annalist").string()},
                                             std::vector<std::string>{}, outputFile_.string());
    // Up once an object can be made; making one registers nothing (no hrInitLog).
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The loop also stops once the server process has ended, so a server that crashes at start
    // fails at once instead of after the full minute.
    while (std::chrono::steady_clock::now() < deadline && server_->running()) {
        kova::com::ComPtr<::annalist::IAnnalist> probe;
        // The probe is released at the end of each pass; it only proves that the endpoint answers.
        if (kova::com::createInstance(::annalist::kAnnalistProgId, &probe,
                                      kova::com::CLSCTX_LOCAL_SERVER) == kova::com::S_OK)
            return *server_;
        // The endpoint appears within milliseconds; there is nothing to wait on before it.
        std::this_thread::sleep_for(20ms);
    }
    // The output file also holds the /RegServer run's output, so the message shows both.
    throw std::runtime_error("the log server did not come up: " + output());
}

std::optional<int> LogServerRig::endWithSigterm() {
    // Needs a started server, since server_ is dereferenced unchecked. This process's connections
    // are shut down before the signal, so the server is not ended while it still holds them.
    kova::com::shutdownRuntime();
    server_->signal(SIGTERM);
    return server_->waitFor(60s);
}

std::string LogServerRig::output() const {
    return readAll(outputFile_);
}

stdfs::path hostFolder(const std::string& windowsPath) {
    return kova::fs::hostPath(windowsPath);
}

std::string diagnosticFile() {
    // The diagnostic file lives on d: of the current root.
    return readAll(kova::fs::hostPath("d:\\atmannalist.txt"));
}

std::size_t diagnosticLinesWith(const std::string& text) {
    std::istringstream lines(diagnosticFile());
    std::size_t count = 0;
    // Counts matching lines, not matches: a line naming `text` twice counts once.
    for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

}  // namespace kova::reliability::annalist
