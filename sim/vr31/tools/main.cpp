// sim-vr31: the simulated banknote module on a pseudo-terminal, for people and demos.
//   sim-vr31 --com N [--scenario FILE]
// Links the line as comN in the device map of $KOVA_ROOT and answers until interrupted,
// printing each command it receives.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kova/arguments.h"
#include "kova/sim/vr31/Simulator.h"

using namespace kova::sim::vr31;

namespace {

int usage() {
    std::fprintf(stderr, "usage: sim-vr31 --com N [--scenario FILE]\n");
    return 2;
}

// Gives the command character and then each data byte as two hex digits; for example A with 01 2F
// prints "<- 'A' 01 2F".
std::string describe(const Incoming& in) {
    std::string text = "<- '";
    text += static_cast<char>(in.command);
    text += "'";
    for (std::uint8_t b : in.data) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", b);
        text += hex;
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string scenarioFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--com" && i + 1 < argc) {
            // Accepts 1 to 255. An option with no value after it, or any unknown argument, ends in
            // usage.
            const auto n = kova::args::parseInteger(argv[++i], 1, 255);
            if (!n) return usage();
            port = static_cast<int>(*n);
        } else if (arg == "--scenario" && i + 1 < argc)
            scenarioFile = argv[++i];
        else
            return usage();
    }
    // --com is required. Without --scenario the default Scenario is used.
    if (port < 1) return usage();

    Scenario scenario;
    if (!scenarioFile.empty()) {
        std::string content, error;
        if (!kova::args::readFile(scenarioFile, &content, &error)) {
            std::fprintf(stderr, "ERROR: cannot read %s: %s\n", scenarioFile.c_str(),
                         error.c_str());
            return 1;
        }
        std::istringstream in(content);
        auto parsed = parseScenario(in, error);
        if (!parsed) {
            std::fprintf(stderr, "sim-vr31: %s: %s\n", scenarioFile.c_str(), error.c_str());
            return 1;
        }
        scenario = std::move(*parsed);
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // The simulator's thread inherits this mask, so SIGINT and SIGTERM stay pending for
    // sigtimedwait below and do not end the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the simulator's thread starts

    try {
        Simulator sim(std::move(scenario), port);
        std::printf("sim-vr31: module on com%d (%s)\n", port, sim.linePath().c_str());
        std::fflush(stdout);
        std::size_t shown = 0;
        const timespec tick{0, 100 * 1000 * 1000};
        // Returns -1 after each 100 ms with no signal. Once a signal is taken, the loop ends and
        // sim's destructor stops its thread and removes the comN link.
        while (sigtimedwait(&signals, nullptr, &tick) < 0) {
            // The whole request list comes back each time; shown counts the ones already printed,
            // so each prints once.
            const auto requests = sim.requests();
            for (; shown < requests.size(); ++shown)
                std::printf("%s\n", describe(requests[shown]).c_str());
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sim-vr31: %s\n", e.what());
        return 1;
    }
    return 0;
}
