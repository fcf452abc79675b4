// Conversions between code pages, UTF-8 and UTF-16: UTF-8 by our own code, the others through
// iconv, with a short cut for pure ASCII text, which every supported code page maps to itself.
#include <algorithm>
#include <type_traits>

#include "Iconv.h"
#include "Unicode.h"
#include "kova/error.h"
#include "kova/text.h"

namespace kova::text {

namespace {

template <typename Text>
bool isAscii(const Text& s) {
    // The unsigned cast makes a char byte of 0x80 or above count as non-ASCII instead of comparing
    // as negative.
    return std::all_of(s.begin(), s.end(), [](auto c) {
        return static_cast<std::make_unsigned_t<decltype(c)>>(c) < 0x80;
    });
}

// Sets the last error and `replaced` for a code page that is neither UTF-8 nor known to iconvName;
// callers then return an empty result.
bool unsupported(int codePage, bool* replaced) {
    if (isSupportedCodePage(codePage)) return false;
    kova::setLastError(err::kInvalidParameter);
    if (replaced) *replaced = true;
    return true;
}

void report(bool* replaced, bool bad) {
    if (replaced) *replaced = bad;
}

}  // namespace

bool isSupportedCodePage(int codePage) noexcept {
    return codePage == kCodePageUtf8 || detail::iconvName(codePage) != nullptr;
}

std::u16string toUtf16(std::string_view bytes, int codePage, bool* replaced) {
    if (unsupported(codePage, replaced)) return {};
    if (codePage == kCodePageUtf8) return utf8ToUtf16(bytes, replaced);
    // `replaced` is reset here because the ASCII short cut below returns without reporting again.
    report(replaced, false);
    // Each ASCII byte widens to the same UTF-16 unit, e.g. 0x41 'A' to u'A'.
    if (isAscii(bytes)) return std::u16string(bytes.begin(), bytes.end());
    bool bad = false;
    auto out = detail::decodeCodePage(bytes, codePage, bad);
    report(replaced, bad);
    return out;
}

std::string fromUtf16(std::u16string_view utf16, int codePage, bool* replaced) {
    if (unsupported(codePage, replaced)) return {};
    if (codePage == kCodePageUtf8) return utf16ToUtf8(utf16, replaced);
    report(replaced, false);
    // Below 0x80 the narrowing cast keeps the value, which both iconv code pages map to itself.
    if (isAscii(utf16)) {
        std::string out(utf16.size(), '\0');
        std::transform(utf16.begin(), utf16.end(), out.begin(),
                       [](char16_t c) { return static_cast<char>(c); });
        return out;
    }
    bool bad = false;
    auto out = detail::encodeCodePage(utf16, codePage, bad);
    report(replaced, bad);
    return out;
}

std::string toUtf8(std::string_view bytes, int codePage, bool* replaced) {
    if (unsupported(codePage, replaced)) return {};
    report(replaced, false);
    if (isAscii(bytes)) return std::string(bytes);
    bool bad = false;
    // UTF-8 input is only checked and repaired; other code pages are decoded to UTF-16 and then
    // written out as UTF-8.
    std::string out = codePage == kCodePageUtf8
                          ? detail::sanitizeUtf8(bytes, bad)
                          : utf16ToUtf8(detail::decodeCodePage(bytes, codePage, bad));
    report(replaced, bad);
    return out;
}

std::string fromUtf8(std::string_view utf8, int codePage, bool* replaced) {
    if (unsupported(codePage, replaced)) return {};
    report(replaced, false);
    if (isAscii(utf8)) return std::string(utf8);
    bool bad = false;
    std::string out;
    if (codePage == kCodePageUtf8) {
        out = detail::sanitizeUtf8(utf8, bad);
    } else {
        bool badSource = false;
        // Ill-formed UTF-8 first becomes U+FFFD before encoding, so a fault in either step marks
        // the result as replaced.
        out = detail::encodeCodePage(utf8ToUtf16(utf8, &badSource), codePage, bad);
        bad = bad || badSource;
    }
    report(replaced, bad);
    return out;
}

std::u16string ansiToUtf16(std::string_view ansi, bool* replaced) {
    // Each call reads the code page in force at that moment, so an override set between calls
    // takes effect at once.
    return toUtf16(ansi, ansiCodePage(), replaced);
}
std::string utf16ToAnsi(std::u16string_view utf16, bool* replaced) {
    return fromUtf16(utf16, ansiCodePage(), replaced);
}
std::string ansiToUtf8(std::string_view ansi, bool* replaced) {
    return toUtf8(ansi, ansiCodePage(), replaced);
}
std::string utf8ToAnsi(std::string_view utf8, bool* replaced) {
    return fromUtf8(utf8, ansiCodePage(), replaced);
}

}  // namespace kova::text
