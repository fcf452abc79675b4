// The command line of annalist-cli: which section and device to register, how to send each
// record (priority, catalogue, raw, hex) and the texts given as arguments. Parsing only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace annalist::cli {

struct CliOptions {
    std::string section;
    std::string device;
    int priority = 1;  // information
    int catalog = 1;   // queued; the tool asks for every queue to be written before it ends
    bool raw = false;
    bool hex = false;
    std::vector<std::string> texts;  // empty: one record per line of standard input
};

// nullopt with `error` set for a command line that cannot be used.
std::optional<CliOptions> parseCliOptions(const std::vector<std::string>& args, std::string* error);

// "48 69 ff" or "4869FF" as bytes; nullopt for anything else than pairs of hex digits and blanks.
std::optional<std::vector<std::uint8_t>> parseHexBytes(const std::string& text);

extern const char kUsage[];

}  // namespace annalist::cli
