// Serial-number image files: pixel unpacking, the bitmap layout, the OCRImage names.
#include "vr31bench/SerialImage.h"

#include <chrono>
#include <cstdio>
#include <fstream>

namespace vr31bench {
namespace {

// The file header takes 14 bytes, the info header 40 and the 256-entry palette 4 bytes each. Pixel
// rows start right after.
constexpr std::uint32_t kHeaderBytes = 14 + 40 + 256 * 4;  // 1078
// Both resolution fields of the info header get this value.
constexpr std::int32_t kPixelsPerMetre = 37880;

// Writes the value little-endian, as the bitmap headers are laid out.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool writeFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // flush returns the stream, whose state also reflects a failed open or write, so any of these
    // gives false.
    return static_cast<bool>(out.flush());
}

}  // namespace

// Each packed byte holds two 4-bit pixels, high nibble first. Each nibble becomes the top nibble
// of a grey level, so 0x3C gives 0x30, then 0xC0.
std::vector<std::uint8_t> unpackSerialImage(std::span<const std::uint8_t> packed) {
    std::vector<std::uint8_t> pixels;
    pixels.reserve(packed.size() * 2);
    for (std::uint8_t b : packed) {
        pixels.push_back(b & 0xF0);
        pixels.push_back(static_cast<std::uint8_t>((b & 0x0F) << 4));
    }
    return pixels;
}

std::vector<std::uint8_t> greyBitmap(std::span<const std::uint8_t> pixels, int width, int height) {
    // Rows are padded to a multiple of four bytes: width 10 gives a row of 12.
    const std::uint32_t row = (static_cast<std::uint32_t>(width) + 3) / 4 * 4;
    const std::uint32_t imageSize = row * static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderBytes + imageSize);
    out.push_back('B');
    out.push_back('M');
    put32(out, kHeaderBytes + imageSize);
    put32(out, 0);
    put32(out, kHeaderBytes);
    put32(out, 40);
    // The width field is given the padded row length, so the padding columns are shown as part of
    // the image.
    put32(out, row);
    put32(out, static_cast<std::uint32_t>(height));
    put16(out, 1);
    // One plane, 8 bits per pixel, compression 0. The palette has 256 colours.
    put16(out, 8);
    put32(out, 0);
    put32(out, imageSize);
    put32(out, kPixelsPerMetre);
    put32(out, kPixelsPerMetre);
    put32(out, 256);
    put32(out, 0);
    // Palette entry i is grey level i in blue, green, red order plus a zero byte, so each pixel
    // value is its own grey.
    for (int i = 0; i < 256; ++i) {
        const auto g = static_cast<std::uint8_t>(i);
        out.insert(out.end(), {g, g, g, 0});
    }
    // Rows are written bottom-up, the order an uncompressed bitmap with a positive height uses.
    for (int y = height - 1; y >= 0; --y) {
        for (std::uint32_t x = 0; x < row; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            // Padding columns, and pixels beyond the data given, are filled with 0xFF, which is
            // white in this palette.
            out.push_back(x < static_cast<std::uint32_t>(width) && at < pixels.size() ? pixels[at]
                                                                                      : 0xFF);
        }
    }
    return out;
}

bool writeGreyBitmap(const std::filesystem::path& file, std::span<const std::uint8_t> pixels,
                     int width, int height) {
    return writeFile(file, greyBitmap(pixels, width, height));
}

std::string ocrFileStem(const std::tm& now, int milliseconds) {
    char name[64];
    // Example: 2026-03-07 09:05:02 with 45 ms gives OCR_260307_090502_045.
    std::snprintf(name, sizeof name, "OCR_%.2d%.2d%.2d_%.2d%.2d%.2d_%.3d", now.tm_year % 100,
                  now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec, milliseconds);
    return name;
}

std::optional<std::filesystem::path> saveSerialImage(const std::filesystem::path& folder,
                                                     std::span<const std::uint8_t> reply,
                                                     int accessLevel) {
    // Only the first kSerialImageBytes of the reply are used. A shorter reply saves nothing.
    if (reply.size() < kSerialImageBytes) return std::nullopt;
    const auto packed = reply.first(kSerialImageBytes);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::nullopt;
    const auto clock = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(clock);
    // The milliseconds come from the same clock reading as the seconds.
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.time_since_epoch()).count() %
        1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    const std::string stem = ocrFileStem(local, ms);
    const auto pixels = unpackSerialImage(packed);
    // At access level 2 or below the .txt file gets the packed bytes. Above that it gets the
    // unpacked pixels.
    const bool textOk = accessLevel <= 2 ? writeFile(folder / (stem + ".txt"), packed)
                                         : writeFile(folder / (stem + ".txt"), pixels);
    const auto bmp = folder / (stem + ".bmp");
    // The bitmap path is returned only when both files were written. A failed .txt write skips the
    // bitmap.
    if (!textOk || !writeGreyBitmap(bmp, pixels, kSerialImageWidth, kSerialImageHeight))
        return std::nullopt;
    return bmp;
}

}  // namespace vr31bench
