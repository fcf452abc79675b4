// What the rewritten-file stores share: reading a file, finding temporaries left beside it,
// and the writes on the full disk.
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "FullDisk.h"

namespace kova::reliability::storage {

// Opens in binary mode so the bytes come back untranslated; a file that cannot be opened gives an
// empty string, which callers compare like any other content.
std::string readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A failed stat, such as for a missing file, gives 0 rather than an error.
std::uint64_t inodeOf(const std::filesystem::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Compare an inode taken before a write with the current one: a different number means the path
// now names another file, as a temporary renamed over the old one makes, while the same number
// means the old file was written in place.
std::string howRewritten(std::uint64_t before, const std::filesystem::path& file) {
    return inodeOf(file) != before ? "new file renamed over the old" : "in place";
}

// A missing or unreadable folder makes the iterator end at once with `ec` set, so the result is
// empty instead of an exception.
std::vector<std::string> strayFiles(const std::filesystem::path& folder,
                                    const std::vector<std::string>& keep) {
    std::vector<std::string> stray;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == ".filler") continue;
        bool kept = false;
        for (const auto& k : keep) kept = kept || name == k;
        if (!kept) stray.push_back(name);
    }
    return stray;
}

// The search runs over the whole joined text, so a repeated error is listed once; for example
// "error 5", "error 5", "error 7" leave "error 5; error 7".
void StoreOutcome::sawError(const std::string& text) {
    if (errorSeen.find(text) == std::string::npos)
        errorSeen += (errorSeen.empty() ? "" : "; ") + text;
}

// The length grows with n % 50; for example n = 7 gives "value-7-" and 47 v's (55 bytes), and n =
// 49 gives 9 + 89 = 98 bytes.
std::string settingValue(int n) {
    return "value-" + std::to_string(n) + "-" + std::string(40 + n % 50, 'v');
}

void writeOnFullDisk(SmallDisk& disk, const FillLevels& levels, const std::filesystem::path& file,
                     int attemptsPerLevel, const FileWriter& write, StoreOutcome& out) {
    std::string before = readWhole(file);
    // `n` runs on across levels, so every attempt writes a new key "Full<n>" whose value is about
    // 2 kB.
    int n = 0;
    for (const std::size_t left : levels) {
        disk.fill(left);
        // Only when no write at this level was stored must the file be unchanged; a stored write
        // rightly alters it.
        const int storedBefore = out.stored;
        for (int a = 0; a < attemptsPerLevel; ++a, ++n) {
            ++out.attempts;
            const FileWrite w =
                write("Full" + std::to_string(n), settingValue(n) + std::string(2000, 'x'));
            if (!w.done) {
                ++out.refused;
                out.sawError(w.error);
            } else {
                ++(w.readsBack ? out.stored : out.falseSuccess);
            }
        }
        if (out.stored == storedBefore && readWhole(file) != before) {
            out.oldIntact = false;
            out.fault("the file changed although every write failed (left " + std::to_string(left) +
                      " bytes)");
        }
        // The snapshot is taken again each level, so the next level is compared with what it
        // starts from, not with the first baseline.
        before = readWhole(file);  // a stored write changed it
        // Temporaries are looked for while the disk is still full, before release() can let a
        // cleanup succeed.
        for (const auto& stray : strayFiles(file.parent_path(), {file.filename().string()})) {
            out.noLeftovers = false;
            out.fault("left behind: " + stray);
        }
        disk.release();
    }
}

}  // namespace kova::reliability::storage
