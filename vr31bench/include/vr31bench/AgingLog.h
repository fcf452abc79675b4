// The daily log files of the aging tests in TiredLog: one file per test and day, named after the
// moment it was opened, started with the heading; one line per command. A test running past
// midnight continues in a file of the new day.
#pragma once

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "vr31bench/AgingClock.h"
#include "vr31driver/OVR31Dev.h"

namespace vr31bench {

// The longest log line, line end included; longer reply data is cut to fit.
inline constexpr std::size_t kAgingLineMax = 10000;

// "<prefix> 2026-3-7-090502.txt" for the moment `at`.
std::string agingLogName(std::string_view prefix, const std::tm& at);

// One log line: count, date and time, command, status and code, sensor and machine-state words
// (low byte first), elapsed time, the step text (command '0' only), the reply data; CR LF.
std::string agingLogLine(int count, const std::tm& now, char command, const tReturnData& ret,
                         std::string_view stepText);

class CAgingLog {
  public:
    // `prefix` is the file name's start ("VR-31InitLOG"); `heading` the first line.
    CAgingLog(std::filesystem::path folder, std::string prefix, std::string heading,
              const IAgingClock& clock);

    // Opens today's file (the folder made when missing, a file of that name emptied) and writes
    // the heading. False when that fails.
    bool open();
    // Before a command: when the date is no longer the open file's, opens the new day's file.
    bool rollOver();
    // Appends a line stamped with the clock's time; false when it could not be written.
    bool write(int count, char command, const tReturnData& ret, std::string_view stepText);
    const std::filesystem::path& path() const { return path_; }

  private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::filesystem::path folder_;
    std::string prefix_;
    std::string heading_;
    const IAgingClock& clock_;
    std::unique_ptr<std::FILE, Closer> file_;
    std::filesystem::path path_;
    std::tm opened_{};
};

}  // namespace vr31bench
