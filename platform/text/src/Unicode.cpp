// UTF-8 and UTF-16 encoding and decoding written here, so the common conversions need no iconv.
// Invalid input follows the Unicode recommendation of one U+FFFD per maximal invalid subpart.
#include "Unicode.h"

#include "kova/text.h"

namespace kova::text::detail {

namespace {

// How a lead byte continues: how many continuation bytes follow, the narrowed range allowed for
// the first one, and the value bits the lead itself contributes.
struct Lead {
    int trailing;       // continuation bytes that follow
    unsigned char low;  // allowed range of the first continuation byte
    unsigned char high;
    char32_t bits;  // payload of the lead byte
};

// The well-formed UTF-8 table: which first continuation bytes each lead allows, so overlong
// forms, surrogates and values above U+10FFFF are rejected at the earliest byte.
bool leadOf(unsigned char b, Lead& lead) noexcept {
    // E0 needs A0..BF, ED stops at 9F, F0 starts at 90 and F4 stops at 8F; e.g. E0 9F 80 would be
    // the overlong U+07C0 and fails at 9F.
    if (b >= 0xC2 && b <= 0xDF)
        lead = {1, 0x80, 0xBF, char32_t(b & 0x1F)};
    else if (b == 0xE0)
        lead = {2, 0xA0, 0xBF, char32_t(b & 0x0F)};
    else if (b == 0xED)
        lead = {2, 0x80, 0x9F, char32_t(b & 0x0F)};
    else if (b >= 0xE1 && b <= 0xEF)
        lead = {2, 0x80, 0xBF, char32_t(b & 0x0F)};
    else if (b == 0xF0)
        lead = {3, 0x90, 0xBF, char32_t(b & 0x07)};
    else if (b >= 0xF1 && b <= 0xF3)
        lead = {3, 0x80, 0xBF, char32_t(b & 0x07)};
    else if (b == 0xF4)
        lead = {3, 0x80, 0x8F, char32_t(b & 0x07)};
    else
        return false;
    return true;
}

}  // namespace

char32_t nextUtf8(std::string_view s, std::size_t& pos, bool& bad) noexcept {
    const auto b = static_cast<unsigned char>(s[pos++]);
    if (b < 0x80) return b;
    Lead lead{};
    // A stray continuation byte or an invalid lead is consumed alone and gives one U+FFFD.
    if (!leadOf(b, lead)) {
        bad = true;
        return kReplacement;
    }
    char32_t cp = lead.bits;
    for (int k = 0; k < lead.trailing; ++k) {
        // Input that ends mid-sequence gives one U+FFFD for all the bytes read so far.
        if (pos >= s.size()) {
            bad = true;
            return kReplacement;
        }
        // Example: E2 82 41 fails at k = 1, giving one U+FFFD for E2 82 and leaving pos on 0x41,
        // which then decodes as 'A'.
        const auto c = static_cast<unsigned char>(s[pos]);
        const unsigned char lo = k == 0 ? lead.low : 0x80;
        const unsigned char hi = k == 0 ? lead.high : 0xBF;
        if (c < lo || c > hi) {  // the offending byte starts the next sequence
            bad = true;
            return kReplacement;
        }
        cp = (cp << 6) | (c & 0x3F);
        ++pos;
    }
    return cp;
}

char32_t nextUtf16(std::u16string_view s, std::size_t& pos, bool& bad) noexcept {
    const char16_t u = s[pos++];
    if (u < 0xD800 || u > 0xDFFF) return u;
    // A high surrogate followed by a low one joins, e.g. D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600; a lone surrogate consumes only itself.
    if (u <= 0xDBFF && pos < s.size() && s[pos] >= 0xDC00 && s[pos] <= 0xDFFF) {
        const char16_t low = s[pos++];
        return 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
    }
    bad = true;
    return kReplacement;
}

// The values passed here come from nextUtf8 or nextUtf16 and are at most U+10FFFF, so four bytes
// are enough.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // E.g. U+1F600 becomes 0xF600, so D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

std::string sanitizeUtf8(std::string_view s, bool& bad) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        bool here = false;
        const char32_t cp = nextUtf8(s, pos, here);
        // A bad sequence becomes the three bytes EF BF BD, so the output may be longer than the
        // input; valid sequences are copied byte for byte.
        if (here) {
            bad = true;
            appendUtf8(out, cp);
        } else {
            out.append(s.substr(start, pos - start));
        }
    }
    return out;
}

}  // namespace kova::text::detail

namespace kova::text {

std::u16string utf8ToUtf16(std::string_view utf8, bool* replaced) {
    std::u16string out;
    // Each input byte yields at most one UTF-16 unit (a four-byte sequence gives two), so this
    // capacity always suffices.
    out.reserve(utf8.size());
    bool bad = false;
    for (std::size_t pos = 0; pos < utf8.size();)
        detail::appendUtf16(out, detail::nextUtf8(utf8, pos, bad));
    if (replaced) *replaced = bad;
    return out;
}

std::string utf16ToUtf8(std::u16string_view utf16, bool* replaced) {
    std::string out;
    out.reserve(utf16.size() * 3 / 2);
    bool bad = false;
    for (std::size_t pos = 0; pos < utf16.size();)
        detail::appendUtf8(out, detail::nextUtf16(utf16, pos, bad));
    if (replaced) *replaced = bad;
    return out;
}

}  // namespace kova::text
