// The settings of one configured log section (files, trace level, limits, rollover rule) with
// the clamping rules applied when they are read, and the built-in "default" section.
// Reading the configuration file is LogConfig's job; this only holds and normalises values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace annalist {

// Trace levels and the priorities they let through.
inline constexpr int kTraceNone = 0;
inline constexpr int kTraceAll = 1;
inline constexpr int kTraceErrorsOnly = 2;
inline constexpr int kTraceInfoAndWarnings = 3;

// File rollover rules.
inline constexpr int kRebuildBySize = 0;
inline constexpr int kRebuildByDate = 1;
inline constexpr int kRebuildBySizeAndDate = 2;

// The value of a missing integer key: read as -1, so a key set to -1 counts as missing too.
inline constexpr int kMissing = -1;

// What the `option` section says.
struct LogOptions {
    bool logDefault = false;                       // LogDefault == 1
    std::string defaultPath = "d:\\log\\log.txt";  // DefaultPath, lower case
    bool journalForward = false;                   // JournalForward == 1
};

struct LogSectionConfig {
    bool debugMode = false;
    int logTraceLevel = kTraceAll;
    bool fileCrypt = false;  // accepted and stored; no encryption is applied
    bool infoCrypt = false;
    bool deviceFieldCrypt = false;
    int maxQueueCount = 30;   // records
    int maxFileSize = 1024;   // KB
    int maxFreeDisk = 1;      // MB
    int maxLogLength = 300;   // bytes
    int maxRebuildDate = 24;  // hours
    int rebuildFileType = kRebuildBySizeAndDate;
    std::string fileName = "ErrorFileName";  // lower case when read from the file
    std::optional<std::string> fileName1;
    std::optional<std::string> fileName2;

    // The integer settings as read (kMissing for a missing key), clamped by the rules below.
    struct Raw {
        int debugMode = kMissing;
        int logTraceLevel = kMissing;
        int fileCrypt = kMissing;
        int infoCrypt = kMissing;
        int deviceFieldCrypt = kMissing;
        int maxQueueCount = kMissing;
        int maxFileSize = kMissing;
        int maxFreeDisk = kMissing;
        int maxLogLength = kMissing;
        int maxRebuildDate = kMissing;
        int rebuildFileType = kMissing;
    };
    static LogSectionConfig fromRaw(const Raw& raw);

    // The built-in section used for clients whose section is not configured.
    static LogSectionConfig builtInDefault(const LogOptions& options);

    // One setting by key name (compared without regard to case); -1 for any other name and for
    // the path settings. Flags answer 1 or 0.
    int setting(std::string_view keyName) const;
};

// Whether a record of `priority` passes `traceLevel`.
bool passesTraceLevel(int traceLevel, int priority);

}  // namespace annalist
