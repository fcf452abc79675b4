// libFuzzer target of profile (INI) files: any bytes as a file must open without a crash, and a
// write must change only what it concerns: after adding a key in a new section, every section,
// key and value read before reads the same, and the new key reads back (in whatever encoding
// the file had).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kova/profile.h"
#include "kova/testsupport/ScratchFolder.h"

namespace {

constexpr char kAddedSection[] = "fuzz added";
constexpr char kAddedKey[] = "fuzz key";
constexpr char kAddedValue[] = "fuzz value";
constexpr char kMissing[] = "\x01missing\x01";

using Snapshot = std::map<std::string, std::map<std::string, std::string>>;

const std::string& fileName() {
    static const kova::testsupport::ScratchFolder folder("fuzz-profile");
    static const std::string name = folder.path().string() + "/fuzz.ini";
    return name;
}

Snapshot read(const std::string& file) {
    Snapshot snapshot;
    for (const std::string& section : kova::profile::getSectionNames(file)) {
        auto& keys = snapshot[section];
        for (const std::string& key : kova::profile::getKeys(section, file))
            keys[key] = kova::profile::getString(section, key, kMissing, file);
    }
    return snapshot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& file = fileName();
    std::remove(file.c_str());
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    kova::profile::dropCache();
    const Snapshot before = read(file);
    // A file that already has the section the write adds to (names ignore ASCII case) is not a
    // round trip case.
    for (const auto& [section, keys] : before) {
        std::string lower = section;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower.find("fuzz") != std::string::npos) return 0;
    }

    if (!kova::profile::writeString(kAddedSection, kAddedKey, kAddedValue, file)) std::abort();
    kova::profile::dropCache();
    Snapshot after = read(file);
    const auto added = after.find(kAddedSection);
    if (added == after.end() || added->second.size() != 1 ||
        added->second.begin()->second != kAddedValue)
        std::abort();
    after.erase(added);
    if (after != before) std::abort();
    return 0;
}
