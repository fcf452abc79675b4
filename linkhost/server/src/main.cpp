// The `linkhost` executable: registration switches, or the local server of the Comm class,
// started by activation and ending when its last Comm object is gone, or on SIGTERM/SIGINT.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Registration.h"
#include "ShutdownMonitor.h"
#include "kova/com/activation.h"
#include "kova/com/object.h"
#include "kova/com/server.h"
#include "kova/fault/shutdown_signals.h"
#include "kova/fs.h"
#include "linkhost/IComm.h"
#include "linkhost/comm/Comm.h"
#include "linkhost/comm/LiveComms.h"
#include "linkhost/runtime/CrashReporter.h"
#include "linkhost/runtime/trace.h"
#include "linkhost/server/Options.h"
#include "linkhost/server/TraceFolder.h"

namespace {

using namespace linkhost;
using kova::com::FAILED;
using kova::com::HRESULT;

// How long the main thread waits for the monitor, and for the last objects after the
// connections have closed, before it ends anyway.
constexpr auto kMonitorWait = std::chrono::milliseconds(10000);

int Serve() {
    MainLoop loop;
    // SIGTERM (a service manager) and SIGINT end the loop as the last release does.
    kova::fault::ShutdownSignals signals([&loop] { loop.PostQuit(); });
    ShutdownMonitor monitor(loop);
    monitor.Start();

    kova::com::DWORD cookie = 0;
    auto factory = kova::com::ClassFactory<Comm>::create();
    HRESULT hr = kova::com::registerClassObject(
        CLSID_Comm, factory.get(), kova::com::CLSCTX_LOCAL_SERVER,
        kova::com::REGCLS_MULTIPLEUSE | kova::com::REGCLS_SUSPENDED, &cookie);
    if (!FAILED(hr)) hr = kova::com::resumeClassObjects();
    if (FAILED(hr)) {
        TraceError("Linkhost: class registration failed - 0x%08X\r\n", static_cast<unsigned>(hr));
        loop.PostQuit();
    }
    loop.Run();

    // No new clients; every connection closes and releases what its client held, which closes
    // the lines (calls still waiting for a client that has gone are cancelled).
    monitor.Stop();
    kova::com::suspendClassObjects();
    if (cookie != 0) kova::com::revokeClassObject(cookie);
    kova::com::shutdownRuntime();
    if (!LiveComms::Instance().WaitEmpty(kMonitorWait))
        TraceError("Linkhost: %zu Comm objects still alive at exit\r\n",
                   LiveComms::Instance().Count());
    return FAILED(hr) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string self = kova::fs::modulePath().string();

    // Options first (reading them starts no thread), so that the crash reporter, installed next
    // and before any thread starts, reports where the trace goes.
    const ServerOptions options = ReadServerOptions();
    const TraceFolderChoice traces =
        ChooseTraceFolder(options.traceFolder, std::filesystem::path(self).parent_path());
    if (!traces.problem.empty()) std::fprintf(stderr, "%s\n", traces.problem.c_str());
    // Faults are reported in linkhost.RPT in that folder and, for those the trace log's hex dump
    // catches, in except.txt with a dump file in the current directory.
    InstallCrashReporter(traces.folder);
    const std::string logPath = (traces.folder / "comlog.txt").string();

    ApplySerialOptions(options);
    ApplyTcpipOptions(options);
    TraceOpen(logPath.c_str(), options.traceLevel, options.maxTraceFileSize);
    TraceSystem("Linkhost start\r\n");
    if (!traces.problem.empty()) TraceError("%s\r\n", traces.problem.c_str());

    int result = 0;
    switch (ParseServerAction(args)) {
        case ServerAction::Register:
            result = RegisterServer(self);
            break;
        case ServerAction::Unregister:
            result = UnregisterServer(self);
            break;
        case ServerAction::Serve:
            result = Serve();
            break;
    }
    TraceSystem("Linkhost exit\r\n");
    TraceClose();
    return result;
}
