// kova-reg, the command-line registry editor: reg.exe's verbs and switches over the registry of
// the system root. Argument handling and the terminal only; the verbs live in Commands.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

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
    Io io{std::cout, std::cerr, askTerminal};
    return runMain(std::vector<std::string>(argv + 1, argv + argc), io);
}
