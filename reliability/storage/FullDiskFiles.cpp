// Reading a store's file and finding temporaries left beside it.
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "FullDisk.h"

namespace kova::reliability::storage {

std::string readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint64_t inodeOf(const std::filesystem::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string howRewritten(std::uint64_t before, const std::filesystem::path& file) {
    return inodeOf(file) != before ? "new file renamed over the old" : "in place";
}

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

}  // namespace kova::reliability::storage
