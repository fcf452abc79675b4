// ASCII case-insensitive comparison of names, including GBK names whose second bytes fall in the
// ASCII letter range.
#include <gtest/gtest.h>

#include "kova/text.h"

namespace kova::text {
namespace {

struct Pair {
    std::string_view a, b;
    int codePage;
    int order;  // sign of compareIgnoreAsciiCase(a, b)
};

TEST(AsciiCase, CompareTable) {
    const Pair cases[] = {
        {"Setting", "SETTING", kCodePageUtf8, 0},
        {"VR31USB", "vr31usb", kCodePageUtf8, 0},
        {"abc", "abd", kCodePageUtf8, -1},
        {"ab", "abc", kCodePageUtf8, -1},
        {"", "", kCodePageUtf8, 0},
        // Letters fold to lower case, so '_' sorts between 'Z' and 'a' only by its own value.
        {"_", "a", kCodePageUtf8, -1},
        {"_", "Z", kCodePageUtf8, -1},
        // Non-ASCII letters are not folded.
        {"\xC3\x84", "\xC3\xA4", kCodePageUtf8, -1},
        {"\xC4", "\xE4", kCodePageWestern, -1},
        // GBK 0x81 0x41 and 0x81 0x61 are two different characters.
        {"\x81\x41", "\x81\x61", kCodePageGbk, -1},
        // ... which a code-page-blind fold would take for the same name.
        {"\x81\x41", "\x81\x61", kCodePageUtf8, 0},
        // ASCII letters after a two-byte character still fold.
        {"\x81\x41Key", "\x81\x41KEY", kCodePageGbk, 0},
    };
    for (const auto& c : cases) {
        const int got = compareIgnoreAsciiCase(c.a, c.b, c.codePage);
        EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " / " << c.b;
        const int back = compareIgnoreAsciiCase(c.b, c.a, c.codePage);
        EXPECT_EQ((back > 0) - (back < 0), -c.order) << c.b << " / " << c.a;
        EXPECT_EQ(equalsIgnoreAsciiCase(c.a, c.b, c.codePage), c.order == 0);
        EXPECT_EQ(foldAsciiCase(c.a, c.codePage) == foldAsciiCase(c.b, c.codePage), c.order == 0);
    }
}

TEST(AsciiCase, FoldTouchesOnlyLetters) {
    EXPECT_EQ(foldAsciiCase("MixED_Case-09[]"), "mixed_case-09[]");
    EXPECT_EQ(foldAsciiCase("\x81\x41Z", kCodePageGbk), "\x81\x41z");
    EXPECT_EQ(foldAsciiChar('Q'), 'q');
    EXPECT_EQ(foldAsciiChar('@'), '@');
}

}  // namespace
}  // namespace kova::text
