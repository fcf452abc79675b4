// The report helper: a process forked from the one it reports on, waiting on one end of a
// datagram socket for fault snapshots. For each one it writes the report and answers one byte,
// so the faulting thread knows it may go on. It ends when the socket closes.
#pragma once

#include <string>

namespace kova::fault::crash {

struct HelperSettings {
    std::string reportPath;  // unhandled faults; empty: none
};

[[noreturn]] void runHelper(int channel, const HelperSettings& settings);

}  // namespace kova::fault::crash
