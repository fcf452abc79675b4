// kova-reg, the command-line registry editor: reg.exe's verbs and switches over the registry of
// the system root. Argument handling and the terminal only; the verbs live in Commands.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "CommandSupport.h"
#include "Commands.h"

namespace {

std::optional<bool> askTerminal(const std::string& question) {
    if (!::isatty(STDIN_FILENO)) return std::nullopt;
    std::cout << question << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    for (char& c : answer)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return answer == "y" || answer == "yes";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kova::regtool;
    const std::vector<std::string> args(argv + 1, argv + argc);
    Io io{std::cout, std::cerr, askTerminal};
    std::string error;
    const auto cmd = parseCommandLine(args, &error);
    if (!cmd) {
        fail(io, error);
        std::cerr << "Type \"kova-reg --help\" for usage.\n";
        return 1;
    }
    return runCommand(*cmd, io);
}
