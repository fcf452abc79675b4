// Choosing the reader by the file name and reading the file with a bound.
#include "vr31bench/FirmwareFile.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace vr31bench {

// Returns 1 for a ".s" name and 2 for a ".ais" name, 0 otherwise, which readFirmwareFile maps to
// its two readers. Case is ignored, so "APP.AIS" gives 2.
int downloadKindOf(const std::filesystem::path& file) {
    std::string name = file.filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto endsWith = [&](std::string_view tail) {
        // The name must be longer than the ending, so a file called just ".s" gives 0.
        return name.size() > tail.size() && name.ends_with(tail);
    };
    if (endsWith(".s")) return 1;
    if (endsWith(".ais")) return 2;
    return 0;
}

FirmwareRead readFirmwareFile(const std::filesystem::path& file, int kind) {
    FirmwareRead failed;
    failed.fault = FirmwareFault::Unreadable;
    std::error_code ec;
    // A missing path, a folder or any filesystem error is reported as Unreadable.
    if (!std::filesystem::is_regular_file(file, ec)) return failed;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return failed;
    if (size > kMaxFirmwareBytes) {
        failed.fault = FirmwareFault::TooLarge;
        return failed;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return failed;
    // One byte more than the size tells a file that grew while it was read.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Only a hard stream error fails here; reaching end of file early is expected. The buffer is
    // then cut to the bytes actually read, so a file that shrank is read as shorter.
    if (in.bad()) return failed;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // Reached only when a file exactly at the limit grew during the read.
    if (bytes.size() > kMaxFirmwareBytes) {
        failed.fault = FirmwareFault::TooLarge;
        return failed;
    }
    if (kind == 1) return readSRecords(bytes);
    if (kind == 2) return readBootImage(bytes);
    // Any kind other than 1 or 2 is refused as BadMagic without looking at the bytes.
    failed.fault = FirmwareFault::BadMagic;
    return failed;
}

}  // namespace vr31bench
