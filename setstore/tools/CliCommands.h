// The commands of setstore-cli, each one call (or a walk of calls) on an open ICfgAccess.
// Not the option parsing or the opening of the source: setstore-cli.cpp does those.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "setstore/setstore.h"

namespace setstore::cli {

// Runs one command (its name and arguments); writes values or the result code's name to `out`
// and reasons for failures to `err`. True when it succeeded (CFG_SUCCESS or
// CFG_UPDATENEEDCOMMIT, or a value was read).
bool runCommand(ICfgAccess* access, const std::vector<std::string>& words, std::ostream& out,
                std::ostream& err);

// Whether the integer arguments of a command (setint's N) are whole numbers in their range; says
// which is not on `err`. Checked for every command before any runs: such a mistake is a usage
// error that changes nothing. Unknown commands and wrong counts are left to runCommand.
bool numbersAreValid(const std::vector<std::string>& words, std::ostream& err);

// Whether a command-line argument is valid text in the ANSI code page (the tool refuses one
// that is not, rather than store U+FFFD in place of its bytes).
bool isValidArgumentText(const std::string& ansi);

// The usage text of the commands.
const char* commandUsage();

}  // namespace setstore::cli
