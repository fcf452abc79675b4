// The `annalist` executable: registration switches, or the local server of the Annalist class,
// started by activation and ending 5 seconds after its last client has gone.
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "AnnalistFactory.h"
#include "CrashHandler.h"
#include "JournalForwarder.h"
#include "LogConfig.h"
#include "Messages.h"
#include "Notice.h"
#include "ServerRegistration.h"
#include "ServerSettings.h"
#include "annalist/IAnnalist.h"
#include "kova/com/server.h"
#include "kova/fs.h"

namespace {

using namespace annalist;
using kova::com::FAILED;
using kova::com::HRESULT;

constexpr auto kIdleDelay = std::chrono::seconds(5);

// Without its configuration the server cannot do anything: it says so and ends at once, even
// while the activating client waits for its object.
[[noreturn]] void endForMissingConfiguration(const std::string& path) {
    showNotice(msg::kConfigMissingCaption, format(msg::kConfigMissing, path.c_str()));
    ::_exit(-1);
}

// Every thread of the server (they inherit it from this one) runs under the batch policy: a
// request that arrives does not take the CPU from the caller that sent it, who is about to wait
// for the answer anyway, so a call where both share a CPU costs two thread switches, not four.
// Only a hint: where it is refused the server runs as before.
void preferCallersOnWakeup() {
    sched_param none{};
    ::sched_setscheduler(0, SCHED_BATCH, &none);
}

int serve() {
    preferCallersOnWakeup();
    const ServerSettings settings = ServerSettings::read();
    if (!settings.develop) installCrashHandler(settings.popupMsgBox);

    auto clock = std::make_shared<SystemClock>();
    WriterContext context;
    context.clock = clock;
    context.diagnostics = std::make_shared<DiagnosticLog>(clock);
    context.writeIntervalMs = settings.writeIntervalMs();

    std::weak_ptr<LogManager> made;  // only run() creates objects, and so the manager
    std::shared_ptr<JournalForwarder> journal;
    auto factory = AnnalistFactory::makeClassObject(
        [context, &made, &journal, &settings]() -> std::shared_ptr<LogManager> {
            const auto path = LogConfig::besideExecutable();
            std::optional<LogConfig> config = LogConfig::read(path);
            if (!config) endForMissingConfiguration(path.string());
            // The registry decides over the file, so a fleet can switch it on for every terminal.
            if (settings.journalForward.value_or(config->options().journalForward))
                journal = std::make_shared<JournalForwarder>(systemJournal(), context.diagnostics);
            auto manager = std::make_shared<LogManager>(std::move(*config), context, journal);
            made = manager;
            return manager;
        });
    // Idle, SIGTERM or SIGINT: run() returns once no client can reach the server any more.
    kova::com::LocalServer server;
    if (FAILED(server.addClass(CLSID_Annalist, factory))) return 2;
    const HRESULT hr = server.run(kIdleDelay);
    // Every record accepted is written before the process ends, even when an object is still
    // held (by a call that has not returned).
    if (const auto manager = made.lock()) manager->finishWriters();
    if (journal) journal->finish(kJournalFinishMs);
    factory.reset();
    return FAILED(hr) ? 3 : 0;
}

// Exit code of a registration switch: 0, or 1 with the reason on standard error.
int registrationResult(HRESULT hr, const char* what) {
    if (!FAILED(hr)) return 0;
    std::fprintf(stderr, "annalist: %s failed: %s\n", what, kova::com::hresultName(hr).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string self = kova::fs::modulePath().string();
    switch (parseServerAction(args)) {
        case ServerAction::Register:
            return registrationResult(registerServer(self), "registration");
        case ServerAction::Unregister:
            return registrationResult(unregisterServer(self), "unregistration");
        case ServerAction::Serve:
            break;
    }
    return serve();
}
