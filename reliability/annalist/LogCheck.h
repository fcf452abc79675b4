// Reading back the log files a scenario's clients wrote: every line's shape, every record's
// identity, and how the files rolled over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "LoadClients.h"

namespace kova::reliability::annalist {

struct LogFile {
    std::filesystem::path path;
    std::string date;  // YYYY-MM-DD of its name
    int number = 0;    // its _NNN
    std::uintmax_t bytes = 0;
};

// The files of the log configured as `folder`/`stem``extension`, in name order.
std::vector<LogFile> filesOfLog(const std::filesystem::path& folder, const std::string& stem,
                                const std::string& extension);

struct LogContents {
    std::uint64_t lines = 0;
    std::uint64_t malformed = 0;                              // not a whole record line of a client
    std::vector<std::string> malformedExamples;               // the first few, with their file
    std::map<std::string, std::vector<std::uint8_t>> copies;  // device -> copies of each seq
};

LogContents readLog(const std::vector<LogFile>& files);

// Acknowledged records against the files.
struct Reconciliation {
    std::uint64_t acknowledged = 0;
    std::uint64_t present = 0;                // acknowledged and found once
    std::uint64_t missing = 0;                // acknowledged and not found
    std::uint64_t duplicated = 0;             // found more than once
    std::uint64_t unknown = 0;                // found, never sent by a client of the fleet
    std::uint64_t unacknowledgedPresent = 0;  // a failed call whose record was written anyway
    std::vector<std::string> missingExamples;
};

Reconciliation reconcile(const FleetOutcome& fleet, const LogContents& log);

// Whether the files rolled over by size as configured: numbers 1, 2, ... per date, every file
// but the last of a date at least `maxFileKib` KiB; the largest overshoot is reported.
struct Rollover {
    bool numbered = true;
    bool sizesHeld = true;
    std::uintmax_t largestOvershoot = 0;
    std::string problem;
};
Rollover checkRollover(const std::vector<LogFile>& files, std::uintmax_t maxFileKib);

}  // namespace kova::reliability::annalist
