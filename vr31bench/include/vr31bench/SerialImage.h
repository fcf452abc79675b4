// The serial-number image of a note: its pixels from the module's 240 packed bytes, the 8-bit
// grey bitmap file, and the OCRImage files. File names are built here from the clock; nothing the
// module sends becomes part of a path.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace vr31bench {

inline constexpr int kSerialImageWidth = 60;
inline constexpr int kSerialImageHeight = 8;
inline constexpr std::size_t kSerialImageBytes = 240;

// Each byte holds two 4-bit pixels, high nibble first; each becomes the high nibble of a byte.
std::vector<std::uint8_t> unpackSerialImage(std::span<const std::uint8_t> packed);

// The 8-bit grey bitmap file of `pixels` (width x height, top row first), created anew.
std::vector<std::uint8_t> greyBitmap(std::span<const std::uint8_t> pixels, int width, int height);
bool writeGreyBitmap(const std::filesystem::path& file, std::span<const std::uint8_t> pixels,
                     int width, int height);

// "OCR_yymmdd_hhmmss_mmm" for the given local time and milliseconds.
std::string ocrFileStem(const std::tm& now, int milliseconds);

// Saves a 'G' reply under `folder` (created when missing): the .txt with the raw bytes at access
// level 2 and below, the pixels above; and the .bmp. Returns the bitmap's path, or nothing when
// the reply is short or the files cannot be written.
std::optional<std::filesystem::path> saveSerialImage(const std::filesystem::path& folder,
                                                     std::span<const std::uint8_t> reply,
                                                     int accessLevel);

}  // namespace vr31bench
