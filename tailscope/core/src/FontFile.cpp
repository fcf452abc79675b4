// Reading and writing the 60-byte font record; the write goes through a temporary file and a
// rename so a crash never leaves half a record.
#include "tailscope/FontFile.h"

#include <fstream>

#include "kova/replace_file.h"

namespace tailscope {

std::optional<LogFontRecord> readFontFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    LogFontRecord f{};
    if (!in.read(reinterpret_cast<char*>(&f), sizeof f) || in.peek() != EOF) return std::nullopt;
    f.faceName[sizeof f.faceName - 1] = '\0';
    return f;
}

bool writeFontFile(const std::filesystem::path& file, const LogFontRecord& font) {
    return kova::fs::replaceFileContents(
               file, std::string_view(reinterpret_cast<const char*>(&font), sizeof font)) == 0;
}

}  // namespace tailscope
