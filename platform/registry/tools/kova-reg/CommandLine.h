// The editor's command line: a verb, its positional arguments and reg.exe-style switches ("/v"
// or "-v", any case). Only parsing; the verbs run in Commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kova::regtool {

enum class Verb { kHelp, kQuery, kAdd, kDelete, kExport, kImport };

struct Command {
    Verb verb = Verb::kHelp;
    std::string key;                       // query, add, delete, export
    std::string file;                      // export, import
    std::optional<std::string> valueName;  // /v NAME, or "" for /ve
    bool allValues = false;                // delete /va
    bool recurse = false;                  // query /s
    std::optional<std::string> type;       // add /t
    std::optional<std::string> data;       // add /d
    std::string separator = "\\0";         // add /s
    bool force = false;                    // add, delete /f
    bool overwriteFile = false;            // export /y
};

// The parsed command, or nullopt with `*error` naming what is wrong.
std::optional<Command> parseCommandLine(const std::vector<std::string>& args, std::string* error);

}  // namespace kova::regtool
