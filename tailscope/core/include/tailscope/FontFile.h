// The list's font as the viewer stores it: one 60-byte LOGFONTA record in the file "Font" of the
// language folder. The record is read and written as it stands; mapping it to a screen font is
// the window's job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tailscope {

struct LogFontRecord {
    std::int32_t height;  // negative: character height in pixels
    std::int32_t width;
    std::int32_t escapement;
    std::int32_t orientation;
    std::int32_t weight;  // 400 normal, 700 bold
    std::uint8_t italic;
    std::uint8_t underline;
    std::uint8_t strikeOut;
    std::uint8_t charSet;
    std::uint8_t outPrecision;
    std::uint8_t clipPrecision;
    std::uint8_t quality;
    std::uint8_t pitchAndFamily;
    char faceName[32];
};
static_assert(sizeof(LogFontRecord) == 60, "the font file holds exactly 60 bytes");

// Nothing when the file is missing or not 60 bytes long.
std::optional<LogFontRecord> readFontFile(const std::filesystem::path& file);
// Creates the file anew.
bool writeFontFile(const std::filesystem::path& file, const LogFontRecord& font);

}  // namespace tailscope
