// UTF-8 <-> UTF-16LE for .reg files, with stray bytes carried as unpaired low surrogates.
#include "Utf16Le.h"

namespace kova::regtool {

namespace {

// The length of the valid UTF-8 sequence at `s[i]` (1 to 4) and its code point; 0 when invalid.
int decodeUtf8(std::span<const std::uint8_t> s, std::size_t i, char32_t* cp) {
    // A byte below 0x80 is always a valid one-byte sequence, so only bytes of 0x80 and above can
    // ever be stray.
    const std::uint8_t b = s[i];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    int len = 0;
    char32_t min = 0;
    // The lead byte sets the sequence length, its own payload bits and the smallest code point
    // that length may encode. A continuation byte or F8..FF as a lead byte is invalid.
    if ((b & 0xE0) == 0xC0) {
        len = 2, *cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, *cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, *cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the data is invalid, so its first byte becomes a stray
    // byte.
    if (i + len > s.size()) return 0;
    for (int k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return 0;
        *cp = (*cp << 6) | (s[i + k] & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and surrogate
    // code points, so each of these goes through as stray bytes instead.
    if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
    return len;
}

// Low byte first, as UTF-16LE requires.
void putUnit(std::vector<std::uint8_t>& out, char16_t u) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
}

void putUtf8(std::vector<std::uint8_t>& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<std::uint8_t>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<std::uint8_t>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<std::uint8_t>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<std::uint8_t>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

// An invalid byte b (always 0x80 to 0xFF) becomes the unit 0xDC00 | b, in DC80..DCFF, and decoding
// resumes at the next byte.
std::vector<std::uint8_t> toUtf16Le(std::span<const std::uint8_t> utf8) {
    std::vector<std::uint8_t> out;
    out.reserve(utf8.size() * 2);
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        const int len = decodeUtf8(utf8, i, &cp);
        if (len == 0) {
            putUnit(out, static_cast<char16_t>(0xDC00 | utf8[i]));
            ++i;
            continue;
        }
        // Beyond the BMP a code point becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // which gives D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            putUnit(out, static_cast<char16_t>(0xD800 | (cp >> 10)));
            putUnit(out, static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
        } else {
            putUnit(out, static_cast<char16_t>(cp));
        }
        i += static_cast<std::size_t>(len);
    }
    return out;
}

bool isValidUtf8(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const int len = decodeUtf8(bytes, i, &cp);
        if (len == 0) return false;
        i += static_cast<std::size_t>(len);
    }
    return true;
}

std::vector<std::uint8_t> fromUtf16Le(std::span<const std::uint8_t> utf16le) {
    std::vector<std::uint8_t> out;
    // A trailing odd byte forms no unit and is not read.
    const std::size_t units = utf16le.size() / 2;
    auto unit = [&](std::size_t k) {
        return static_cast<char16_t>(utf16le[2 * k] | (utf16le[2 * k + 1] << 8));
    };
    for (std::size_t k = 0; k < units; ++k) {
        const char16_t u = unit(k);
        // A valid pair is decoded before the stray-byte case, so a low surrogate that follows a
        // high one is never taken as a carried byte. D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 &&
            unit(k + 1) <= 0xDFFF) {
            putUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
            ++k;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            out.push_back(static_cast<std::uint8_t>(u & 0xFF));  // a carried stray byte
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // Unpaired surrogates that toUtf16Le does not produce (high surrogates and DC00..DC7F)
            // become U+FFFD.
            putUtf8(out, 0xFFFD);
        } else {
            putUtf8(out, u);
        }
    }
    return out;
}

}  // namespace kova::regtool
