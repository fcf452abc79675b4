// linkhost-cli: drives one link of the Linkhost server from the console, for technicians and
// scripts. It creates a Comm object through activation as any client does (the server starts
// on demand), configures the link once, runs the commands in order and prints each result (one
// JSON object per line with --json). Exit code 0 when every call returned S_OK, 1 otherwise, 2
// for a bad command line. SIGINT or SIGTERM ends a listen and runs no further command.
#include <cstdio>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Session.h"
#include "kova/com/activation.h"
#include "kova/com/server.h"
#include "kova/fault/shutdown_signals.h"

namespace {

using namespace linkhost;
using namespace kova::com;

int run(const cli::Invocation& invocation) {
    cli::Printer printer(stdout, invocation.json);
    ComPtr<IComm> comm;
    const HRESULT hr = createInstance(kCommProgId, &comm, CLSCTX_LOCAL_SERVER);
    if (hr != S_OK) {
        std::fprintf(stderr, "linkhost-cli: cannot create %s: %s\n", kCommProgId,
                     hresultName(hr).c_str());
        printer.print({"activate", hr, "", std::nullopt, {}});
        return 1;
    }
    cli::Session session(std::move(comm), printer);
    if (!session.open(invocation.link)) {
        std::fprintf(stderr,
                     "linkhost-cli: the server refused the link (see its trace comlog.txt, in its "
                     "TraceFolder or beside the server)\n");
        return 1;
    }
    // Ends before the session does, so a late signal never reaches a closed link.
    kova::fault::ShutdownSignals signals([&session] { session.stop(); });
    return session.run(invocation.commands) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto invocation =
        cli::CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!invocation) {
        std::fprintf(stderr, "linkhost-cli: %s\n%s", error.c_str(), cli::kUsage);
        return 2;
    }
    const int code = run(*invocation);
    shutdownRuntime();
    return code;
}
