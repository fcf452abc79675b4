// wirelane-cli: checks host links for operators through the session library. One process,
// sessions of the library; see docs/wirelane.md.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Runs.h"

// Parses the arguments after the program name into an Invocation and dispatches on its mode. Exit
// code 2 means a parse error, printed to stderr with the usage text. Help prints usage and returns
// 0. The other modes return their run's code, and any std::exception becomes a stderr message and
// exit 1.
int main(int argc, char** argv) {
    using namespace wirelanecli;
    // argv[0] is skipped so the parser sees only user arguments.
    const std::vector<std::string> args(argv + 1, argv + argc);
    Invocation invocation;
    std::string error;
    if (!parseCommandLine(args, &invocation, &error)) {
        std::fprintf(stderr, "wirelane-cli: %s\n%s", error.c_str(), usageText());
        return 2;
    }
    try {
        switch (invocation.mode) {
            case Invocation::Mode::Help:
                std::fputs(usageText(), stdout);
                return 0;
            case Invocation::Mode::Ping:
                return runPing(invocation);
            case Invocation::Mode::Connect:
                return runConnect(invocation);
            case Invocation::Mode::Serve:
                return runServe(invocation);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wirelane-cli: %s\n", e.what());
    }
    // Reached after a caught exception, or when the mode matches no case.
    return 1;
}
