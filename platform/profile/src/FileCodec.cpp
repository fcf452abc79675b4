// Byte-order-mark detection and the UTF-16 <-> UTF-8 steps of reading and writing profile files.
// An ANSI file is never converted, so bytes that are not valid in the code page survive a rewrite.
#include "FileCodec.h"

#include "kova/text.h"

namespace kova::profile::detail {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

std::u16string unitsOf(std::string_view bytes, bool bigEndian) {
    // An odd last byte cannot be a character; it is dropped and read as U+FFFD.
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        units[i] = static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    if (bytes.size() % 2) units += u'\uFFFD';
    return units;
}

std::string bytesOf(std::u16string_view units, bool bigEndian) {
    std::string bytes(units.size() * 2, '\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto hi = static_cast<char>(units[i] >> 8);
        const auto lo = static_cast<char>(units[i] & 0xFF);
        bytes[2 * i] = bigEndian ? hi : lo;
        bytes[2 * i + 1] = bigEndian ? lo : hi;
    }
    return bytes;
}

}  // namespace

DecodedFile decodeFile(std::string_view bytes) {
    if (bytes.starts_with(kUtf8Mark))
        return {FileEncoding::kUtf8Bom, std::string(bytes.substr(kUtf8Mark.size()))};
    if (bytes.starts_with(kUtf16LeMark))
        return {FileEncoding::kUtf16Le, text::utf16ToUtf8(unitsOf(bytes.substr(2), false))};
    if (bytes.starts_with(kUtf16BeMark))
        return {FileEncoding::kUtf16Be, text::utf16ToUtf8(unitsOf(bytes.substr(2), true))};
    return {FileEncoding::kAnsi, std::string(bytes)};
}

std::string encodeFile(std::string_view text, FileEncoding encoding) {
    switch (encoding) {
        case FileEncoding::kUtf8Bom:
            return std::string(kUtf8Mark).append(text);
        case FileEncoding::kUtf16Le:
            return std::string(kUtf16LeMark) + bytesOf(text::utf8ToUtf16(text), false);
        case FileEncoding::kUtf16Be:
            return std::string(kUtf16BeMark) + bytesOf(text::utf8ToUtf16(text), true);
        case FileEncoding::kAnsi:
            break;
    }
    return std::string(text);
}

}  // namespace kova::profile::detail
