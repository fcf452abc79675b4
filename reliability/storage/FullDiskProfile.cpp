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

std::string valueOf(int n) {
    return "value-" + std::to_string(n) + "-" + std::string(40 + n % 50, 'v');
}

}  // namespace

StoreOutcome fullDiskProfile(SmallDisk& disk, const std::filesystem::path& file,
                             const FillLevels& levels) {
    StoreOutcome out;
    out.store = "INI file (profile)";
    std::filesystem::create_directories(file.parent_path());
    const std::string path = file.string();
    // About 20 kB, more than the free space left at any level: a rewrite cannot fit.
    for (int i = 0; i < kBaselineKeys; ++i)
        kova::profile::writeString(("Section" + std::to_string(i % 3)).c_str(),
                                   ("Key" + std::to_string(i)).c_str(), valueOf(i).c_str(), path);
    std::string before = readWhole(file);
    const std::string name = file.filename().string();

    int n = 0;
    for (const std::size_t left : levels) {
        disk.fill(left);
        const int storedBefore = out.stored;
        for (int a = 0; a < kAttemptsPerLevel; ++a, ++n) {
            ++out.attempts;
            const std::string key = "Full" + std::to_string(n);
            const std::string value = valueOf(n) + std::string(2000, 'x');
            if (kova::profile::writeString("Section0", key.c_str(), value.c_str(), path)) {
                const bool back = kova::profile::getString("Section0", key, "", path) == value;
                ++(back ? out.stored : out.falseSuccess);
            } else {
                ++out.refused;
                const ErrorCode code = kova::lastError();
                const std::string seen =
                    "error " + std::to_string(code) + (code == 112 ? " (disk full)" : "");
                if (out.errorSeen.find(seen) == std::string::npos)
                    out.errorSeen += (out.errorSeen.empty() ? "" : ", ") + seen;
            }
        }
        if (out.stored == storedBefore && readWhole(file) != before) {
            out.oldIntact = false;
            out.fault("the file changed although every write failed (left " + std::to_string(left) +
                      " bytes)");
        }
        before = readWhole(file);  // a stored write changed it
        for (const auto& stray : strayFiles(file.parent_path(), {name})) {
            out.noLeftovers = false;
            out.fault("left behind: " + stray);
        }
        disk.release();
    }
    for (int i = 0; i < kBaselineKeys; ++i)
        if (kova::profile::getString("Section" + std::to_string(i % 3), "Key" + std::to_string(i),
                                     "", path) != valueOf(i)) {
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
