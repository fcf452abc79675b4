// Clamping of section settings, the built-in "default" section and lookups by key name.
#include "LogSectionConfig.h"

#include <algorithm>

#include "kova/text.h"

namespace annalist {
namespace {

// Only exactly 1 is true; 2 or -1 give false.
bool flag(int value) {
    return value == 1;
}

// A missing value gives `missing`; others are clamped into [low, high].
int clampOr(int value, int missing, int low, int high) {
    // For example, MaxQueueCount missing gives 30, 5 gives 10 and 500 gives 200.
    if (value == kMissing) return missing;
    return std::clamp(value, low, high);
}

}  // namespace

LogSectionConfig LogSectionConfig::fromRaw(const Raw& raw) {
    LogSectionConfig c;
    c.debugMode = flag(raw.debugMode);
    // Any trace level outside the known range is treated as kTraceAll.
    c.logTraceLevel = raw.logTraceLevel >= kTraceNone && raw.logTraceLevel <= kTraceInfoAndWarnings
                          ? raw.logTraceLevel
                          : kTraceAll;
    c.fileCrypt = flag(raw.fileCrypt);
    c.infoCrypt = flag(raw.infoCrypt);
    c.deviceFieldCrypt = flag(raw.deviceFieldCrypt);
    c.maxQueueCount = clampOr(raw.maxQueueCount, 30, 10, 200);
    c.maxFileSize = clampOr(raw.maxFileSize, 1024, 1024, 10240);
    c.maxFreeDisk = clampOr(raw.maxFreeDisk, 1, 1, 2048);
    c.maxLogLength = clampOr(raw.maxLogLength, 300, 300, 10240);
    // Negative hours mean "every hour"; only -1 counts as missing.
    if (raw.maxRebuildDate == kMissing)
        c.maxRebuildDate = 24;
    else if (raw.maxRebuildDate < 0)
        c.maxRebuildDate = 1;
    else
        c.maxRebuildDate = std::min(raw.maxRebuildDate, 24);
    // Any value but size-only or date-only means both.
    c.rebuildFileType =
        raw.rebuildFileType == kRebuildBySize || raw.rebuildFileType == kRebuildByDate
            ? raw.rebuildFileType
            : kRebuildBySizeAndDate;
    return c;
}

// Writes nothing unless LogDefault is on. Its file is the default path, and it keeps 300 for
// MaxFreeDisk.
LogSectionConfig LogSectionConfig::builtInDefault(const LogOptions& options) {
    LogSectionConfig c;
    c.logTraceLevel = options.logDefault ? kTraceAll : kTraceNone;
    c.maxFreeDisk = 300;
    c.fileName = options.defaultPath;
    return c;
}

// Key names match in any ASCII case. Flags come back as 0 or 1, and an unknown name gives
// kMissing.
int LogSectionConfig::setting(std::string_view keyName) const {
    struct Entry {
        std::string_view name;
        int value;
    };
    const Entry entries[] = {
        {"DebugMode", debugMode ? 1 : 0},
        {"LogTraceLevel", logTraceLevel},
        {"FileCrypt", fileCrypt ? 1 : 0},
        {"InfoCrypt", infoCrypt ? 1 : 0},
        {"DeviceFieldCrypt", deviceFieldCrypt ? 1 : 0},
        {"MaxQueueCount", maxQueueCount},
        {"MaxFileSize", maxFileSize},
        {"MaxFreeDisk", maxFreeDisk},
        {"MaxLogLength", maxLogLength},
        {"MaxRebuildDate", maxRebuildDate},
        {"RebuildFileType", rebuildFileType},
    };
    for (const Entry& e : entries)
        if (kova::text::equalsIgnoreAsciiCase(e.name, keyName)) return e.value;
    return kMissing;
}

// Priority 0 is an error, 2 a warning and 1 information. kTraceNone and unknown levels pass
// nothing.
bool passesTraceLevel(int traceLevel, int priority) {
    switch (traceLevel) {
        case kTraceAll:
            return true;
        case kTraceErrorsOnly:
            return priority == 0;
        case kTraceInfoAndWarnings:
            return priority == 1 || priority == 2;
        default:
            return false;
    }
}

}  // namespace annalist
