// Strict conversion into named encodings: what each holds, and what happens to what it cannot.
#include "kova/encoder.h"

#include <gtest/gtest.h>

#include <string>

namespace kova::text {
namespace {

// Formats a code point as a hexadecimal character reference; U+4F60 gives "&#x4F60;". The longest,
// "&#x10FFFF;", is ten characters plus the NUL, which fits in 16 bytes.
std::string charRef(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "&#x%X;", static_cast<unsigned>(cp));
    return buf;
}

// Each case converts twice. Strict append returns false when the encoding lacks a character. With
// a callback, each such code point is replaced by the text the callback writes. UTF-16LE output
// has two bytes per unit, low byte first.
TEST(Encoder, ConvertsAndHandsBackWhatAnEncodingLacks) {
    struct Case {
        const char* encoding;
        std::string utf8;
        std::string strict;  // empty: the strict conversion fails
        std::string withRefs;
    } cases[] = {
        {"UTF-8", "a€你", "a€你", "a€你"},
        {"GBK", "a你好", "a\xc4\xe3\xba\xc3", "a\xc4\xe3\xba\xc3"},
        {"GBK", "a😀", "", "a&#x1F600;"},
        {"windows-1252", "€ü", "\x80\xfc", "\x80\xfc"},
        {"windows-1252", "x你", "", "x&#x4F60;"},
        {"UTF-16LE", "a你", std::string("a\0\x60\x4f", 4), std::string("a\0\x60\x4f", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " " + c.utf8);
        Encoder encoder(c.encoding);
        ASSERT_TRUE(encoder.valid());
        std::string strict;
        // After a failed strict append the output is not compared, so what it leaves in `strict`
        // is not pinned down.
        EXPECT_EQ(encoder.append(c.utf8, &strict), !c.strict.empty());
        if (!c.strict.empty()) {
            EXPECT_EQ(strict, c.strict);
        }
        std::string refs;
        EXPECT_TRUE(encoder.append(c.utf8, &refs, [](char32_t cp, std::string* r) {
            *r = charRef(cp);
            return true;
        }));
        EXPECT_EQ(refs, c.withRefs);
    }
}

// A callback covers only characters the encoding lacks: an invalid byte, or a sequence cut off at
// the end, still fails. An unknown encoding fails on any append.
TEST(Encoder, RefusesUnknownEncodingsAndIllFormedInput) {
    EXPECT_FALSE(Encoder("no-such-encoding").valid());
    std::string out;
    EXPECT_FALSE(Encoder("no-such-encoding").append("a", &out));
    const auto any = [](char32_t, std::string* r) {
        *r = "?";
        return true;
    };
    EXPECT_FALSE(Encoder("GBK").append("a\xff", &out, any));
    EXPECT_FALSE(Encoder("GBK").append("a\xe4\xbd", &out, any));  // cut off
}

}  // namespace
}  // namespace kova::text
