// One store written to on a full disk: what the writes answered, whether what was stored before
// survived whole, and whether writing resumed once space returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kova/reliability/SmallDisk.h"

namespace kova::reliability::storage {

// Free space left each time the disk is filled (none, one page, a few pages), so that writes
// fail at their first byte and also part-way through.
using FillLevels = std::vector<std::size_t>;

struct StoreOutcome {
    explicit StoreOutcome(std::string name) : store(std::move(name)) {}

    std::string store;
    int attempts = 0;
    int refused = 0;               // answered with an error
    int stored = 0;                // answered success, and read back
    int falseSuccess = 0;          // answered success, but not read back
    std::string errorSeen;         // the error the refusals gave
    bool oldIntact = true;         // what was stored before reads back whole, while full and after
    bool noLeftovers = true;       // no temporary file left beside the store's file
    bool resumed = false;          // a write after release() worked and read back
    std::string howWritten = "-";  // for rewritten files: a new file renamed over, or in place
    std::vector<std::string> faults;

    void fault(const std::string& what) {
        if (faults.size() < 8) faults.push_back(what);
    }
    bool held() const { return falseSuccess == 0 && oldIntact && noLeftovers && resumed; }
    // Adds an error text to errorSeen unless it is there already.
    void sawError(const std::string& text);
};

// One write to a rewritten file (INI, XML): whether it was answered as done, whether its value
// then read back, and the error it gave otherwise.
struct FileWrite {
    bool done = false;
    bool readsBack = false;
    std::string error;
};
using FileWriter = std::function<FileWrite(const std::string& key, const std::string& value)>;

// For each fill level: fills the disk, makes `attemptsPerLevel` writes of 2 kB values, checks
// that the file is byte for byte what it was unless a write was stored and that no temporary is
// left beside it, and releases the space.
void writeOnFullDisk(SmallDisk& disk, const FillLevels& levels, const std::filesystem::path& file,
                     int attemptsPerLevel, const FileWriter& write, StoreOutcome& out);

// The text of setting n of the rewritten files' baselines (about 50-100 bytes).
std::string settingValue(int n);

StoreOutcome fullDiskRegistry(SmallDisk& disk, const FillLevels& levels);
StoreOutcome fullDiskProfile(SmallDisk& disk, const std::filesystem::path& file,
                             const FillLevels& levels);
StoreOutcome fullDiskXml(SmallDisk& disk, const std::filesystem::path& file,
                         const FillLevels& levels);
StoreOutcome fullDiskTrace(SmallDisk& disk, const std::filesystem::path& file,
                           const FillLevels& levels);

// Helpers shared by the stores.
std::string readWhole(const std::filesystem::path& file);
// Names in `folder` other than `keep` and the disk's filler: temporaries left behind.
// Whether the file at `file` is another one than the one with inode `before` (a rewrite through a
// temporary and a rename makes a new one).
std::uint64_t inodeOf(const std::filesystem::path& file);
std::string howRewritten(std::uint64_t before, const std::filesystem::path& file);
std::vector<std::string> strayFiles(const std::filesystem::path& folder,
                                    const std::vector<std::string>& keep);

}  // namespace kova::reliability::storage
