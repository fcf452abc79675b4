// One accepted log record as it travels from a client call to a writer's queue, and its bytes
// in the log file (text, binary, raw text, raw binary). Building records from client calls is
// LogManager's job; queuing and writing them is LogFileWriter's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Clock.h"

namespace annalist {

inline constexpr std::size_t kMaxDeviceNameLength = 50;
inline constexpr std::string_view kTruncationMark = "## TRUNCATION";
inline constexpr std::string_view kUnknownDevice = "unknown device";

struct LogRecord {
    bool binary = false;  // the data is a hex dump
    int catalog = 0;      // 0: its writer writes at once
    std::string date;     // "%04d-%02d-%02d" of the moment it was accepted
    std::string time;     // "%02d:%02d:%02d"
    std::string device;   // at most 50 bytes
    int priority = 0;
    std::string data;  // bytes in the ANSI code page, or the hex dump
    bool raw = false;  // written without the header

    void stamp(const LocalTime& when);
    // Its bytes in the log file, and their count (known before formatting, so a batch is
    // formatted into one buffer sized exactly).
    std::size_t formattedSize() const;
    void appendFormatted(std::string& out) const;
};

// The seven characters written for a priority: "ERROR  ", "INFO   " or "WARNING".
std::string_view levelWord(int priority);

}  // namespace annalist
