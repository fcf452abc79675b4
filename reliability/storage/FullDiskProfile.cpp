// An INI file on a full disk: a write must fail with an error code and leave the file exactly as
// it was (it is rewritten through a temporary file and a rename), leave no temporary behind,
// and work again once space returns.
#include <cstring>

#include "FullDisk.h"
#include "kova/error.h"
#include "kova/profile.h"

namespace kova::reliability::storage {

namespace {

constexpr int kBaselineKeys = 300;
constexpr int kAttemptsPerLevel = 4;

}  // namespace

StoreOutcome fullDiskProfile(SmallDisk& disk, const std::filesystem::path& file,
                             const FillLevels& levels) {
    StoreOutcome out{"INI file (profile)"};
    std::filesystem::create_directories(file.parent_path());
    const std::string path = file.string();
    // About 20 kB, more than the free space left at any level: a rewrite cannot fit.
    for (int i = 0; i < kBaselineKeys; ++i)
        kova::profile::writeString(("Section" + std::to_string(i % 3)).c_str(),
                                   ("Key" + std::to_string(i)).c_str(), settingValue(i).c_str(),
                                   path);
    writeOnFullDisk(
        disk, levels, file, kAttemptsPerLevel,
        [&](const std::string& key, const std::string& value) {
            FileWrite w;
            w.done = kova::profile::writeString("Section0", key.c_str(), value.c_str(), path);
            if (w.done) {
                w.readsBack = kova::profile::getString("Section0", key, "", path) == value;
            } else {
                const ErrorCode code = kova::lastError();
                w.error = "error " + std::to_string(code) + (code == 112 ? " (disk full)" : "");
            }
            return w;
        },
        out);
    for (int i = 0; i < kBaselineKeys; ++i)
        if (kova::profile::getString("Section" + std::to_string(i % 3), "Key" + std::to_string(i),
                                     "", path) != settingValue(i)) {
            out.oldIntact = false;
            out.fault("Key" + std::to_string(i) + " does not read back");
            break;
        }
    const std::string after = std::string(3000, 'a');
    const std::uint64_t inode = inodeOf(file);
    out.resumed = kova::profile::writeString("Section1", "After", after.c_str(), path) &&
                  kova::profile::getString("Section1", "After", "", path) == after;
    out.howWritten = howRewritten(inode, file);
    if (!out.resumed) out.fault("writing did not resume after space returned");
    return out;
}

}  // namespace kova::reliability::storage
