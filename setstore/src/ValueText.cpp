// Integer and VARIANT text conversions shared by the three sources and the access object.
#include "ValueText.h"

#include <climits>
#include <cstdint>

#include "kova/text.h"

namespace setstore {

using kova::com::LONG;
using kova::com::Variant;

namespace {

// The value's text is read through a 20-byte buffer: 19 characters and the terminator.
constexpr std::size_t kIntTextChars = 19;

// The same six characters the C library's isspace accepts in the C locale, so the skip in
// textToLong matches atol's.
bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Example: u"  -42abc" skips two spaces, takes the sign, reads 42 and stops at 'a', giving -42;
// u"abc" reads no digit and gives 0.
LONG textToLong(std::u16string_view text) {
    std::string ansi = kova::text::utf16ToAnsi(text);
    // The cut comes before white space is skipped, so leading spaces use up part of the 19
    // characters.
    if (ansi.size() > kIntTextChars) ansi.resize(kIntTextChars);
    std::size_t i = 0;
    while (i < ansi.size() && isCSpace(ansi[i])) ++i;
    bool negative = false;
    if (i < ansi.size() && (ansi[i] == '+' || ansi[i] == '-')) negative = ansi[i++] == '-';
    // 19 digits at most, so the magnitude is bounded by 10^19 and an unsigned 64-bit sum holds it.
    std::uint64_t magnitude = 0;
    for (; i < ansi.size() && ansi[i] >= '0' && ansi[i] <= '9'; ++i)
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(ansi[i] - '0');
    if (negative) {
        // Example: "-2147483648" gives a magnitude of exactly INT32_MAX + 1, which is not clamped
        // and negates through 64 bits to INT32_MIN.
        if (magnitude > static_cast<std::uint64_t>(INT32_MAX) + 1) return INT32_MIN;
        return static_cast<LONG>(-static_cast<std::int64_t>(magnitude));
    }
    if (magnitude > static_cast<std::uint64_t>(INT32_MAX)) return INT32_MAX;
    return static_cast<LONG>(magnitude);
}

std::u16string longToText(LONG value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// Unlike textToLong, no white space is allowed: " 5", "5 ", "" and a lone sign all give false.
bool textIsInteger(std::u16string_view text, LONG* value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i == text.size()) return false;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
        magnitude = magnitude * 10 + (text[i] - u'0');
        // Checked at each digit so a long run cannot overflow the 64-bit sum; INT32_MAX + 1 passes
        // for the negative limit and the check below refuses it when positive.
        if (magnitude > static_cast<std::int64_t>(INT32_MAX) + 1) return false;
    }
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT32_MAX) return false;
    *value = static_cast<LONG>(signedValue);
    return true;
}

Variant typedTextValue(std::u16string_view text) {
    LONG number = 0;
    // Leading zeros are accepted, so "007" comes back as the VT_I4 value 7.
    if (textIsInteger(text, &number)) return Variant(number);
    return Variant(text);
}

bool variantToText(const kova::com::VARIANT& value, std::u16string* text) {
    Variant direct;
    // Copying with indirection gives a by-value VARIANT to convert and leaves the caller's
    // argument as it is.
    if (kova::com::FAILED(kova::com::variantCopyInd(&direct, &value))) return false;
    if (direct.vt == kova::com::VT_EMPTY) {
        text->clear();
        return true;
    }
    if (kova::com::FAILED(direct.changeType(kova::com::VT_BSTR))) return false;
    text->assign(kova::com::bstrView(direct.bstrVal));
    return true;
}

}  // namespace setstore
