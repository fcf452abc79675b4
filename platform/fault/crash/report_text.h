// The texts of both fault reports, built from a snapshot and the process image: the report of an
// unhandled fault (appended to the file beside the executable) and the entry of a caught fault
// (appended to "except.txt"). Helper side only; pure apart from reading the process.
#pragma once

#include <string>
#include <vector>

#include "fault_snapshot.h"
#include "process_image.h"

namespace kova::fault::crash {

// At most this many frames in a walk (a runaway recursion has far more).
inline constexpr std::size_t kMaxFrames = 1024;
// At most this many global variables in a report.
inline constexpr std::size_t kMaxGlobals = 20000;

// `image` may be not ready (no symbols): the report then ends after the registers.
std::string unhandledReport(const FaultSnapshot& snapshot, ProcessImage& image);

// The "except.txt" entry with the short stack listing.
std::string caughtReport(const FaultSnapshot& snapshot, ProcessImage& image);

// "2011-06-01 09:15:02.123" style parts of the fault's local time.
struct LocalStamp {
    int year, month, day, hour, minute, second, millisecond;
};
LocalStamp localStamp(const FaultSnapshot& snapshot);

}  // namespace kova::fault::crash
