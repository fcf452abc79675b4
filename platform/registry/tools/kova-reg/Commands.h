// The editor's verbs on the registry: query, add, delete, export and import. Each writes its
// output and its "ERROR: ..." lines to the streams it is given and returns the exit status.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace kova::regtool {

// Asks the person at the terminal a yes/no question; nullopt when there is nobody to ask
// (standard input is not a terminal), which makes an operation that needs a confirmation fail.
using Confirm = std::function<std::optional<bool>(const std::string& question)>;

struct Io {
    std::ostream& out;
    std::ostream& err;
    Confirm confirm;
};

int runCommand(const Command& cmd, Io& io);

// The whole program: parses `args` (without the program name), runs the verb and returns the
// exit status; a command line that does not parse ends with 1 and a pointer to --help.
int runMain(const std::vector<std::string>& args, Io& io);

// The text of --help.
std::string usageText();

}  // namespace kova::regtool
