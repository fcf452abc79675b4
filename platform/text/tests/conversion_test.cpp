// Conversions between UTF-8, UTF-16, GBK (936) and Western (1252): round trips, known byte
// sequences, and what happens to input that is not valid in its encoding.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kova/error.h"
#include "kova/text.h"

namespace kova::text {
namespace {

// "获取参数失败！" as GBK bytes, as the deliverables' Chinese texts are stored.
constexpr std::string_view kGbkFailure = "\xBB\xF1\xC8\xA1\xB2\xCE\xCA\xFD\xCA\xA7\xB0\xDC\xA3\xA1";
// The same message as UTF-8 source text; the GBK tests compare against kGbkFailure in both
// directions.
constexpr std::string_view kUtf8Failure = "获取参数失败！";

TEST(Utf8Utf16, RoundTripsEveryPlane) {
    // The texts cover empty input, ASCII, two-, three- and four-byte sequences, and an embedded
    // NUL, which survives only because the string_view is given its length explicitly.
    const std::string_view texts[] = {"",
                                      "plain ASCII",
                                      "café",
                                      "€ 20AC",
                                      "获取参数失败！",
                                      "\xF0\x9F\x98\x80 emoji",
                                      std::string_view("nul\0in", 6)};
    for (auto text : texts) {
        // The flag starts true, so the test proves that the converter clears it and does not just
        // leave it untouched.
        bool replaced = true;
        const auto wide = utf8ToUtf16(text, &replaced);
        EXPECT_FALSE(replaced) << text;
        EXPECT_EQ(utf16ToUtf8(wide, &replaced), text);
        EXPECT_FALSE(replaced) << text;
    }
    EXPECT_EQ(utf8ToUtf16("\xE2\x82\xAC"), u"\u20AC");
    // A four-byte sequence becomes two UTF-16 units, a surrogate pair.
    EXPECT_EQ(utf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string({0xD83D, 0xDE00}));
}

TEST(CodePages, GbkBytesOfAChineseMessage) {
    // The flag starts true here too, so a false result must come from the converter.
    bool replaced = true;
    EXPECT_EQ(fromUtf8(kUtf8Failure, kCodePageGbk, &replaced), kGbkFailure);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(toUtf8(kGbkFailure, kCodePageGbk, &replaced), kUtf8Failure);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(toUtf16(kGbkFailure, kCodePageGbk), u"获取参数失败！");
    EXPECT_EQ(fromUtf16(u"获取参数失败！", kCodePageGbk), kGbkFailure);
}

TEST(CodePages, WesternEuroSignAndAccents) {
    EXPECT_EQ(toUtf16("\x80", kCodePageWestern), u"\u20AC");
    EXPECT_EQ(fromUtf16(u"\u20AC", kCodePageWestern), "\x80");
    EXPECT_EQ(toUtf8("caf\xE9", kCodePageWestern), "café");
    EXPECT_EQ(fromUtf8("café", kCodePageWestern), "caf\xE9");
}

// Every byte from 1 to 255 must map to exactly one UTF-16 unit; byte 0 is left out of the loop.
TEST(CodePages, EveryByteOfWesternRoundTripsWhereDefined) {
    for (int b = 1; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        bool replaced = false;
        const auto wide = toUtf16(one, kCodePageWestern, &replaced);
        ASSERT_EQ(wide.size(), 1u) << b;
        // These five bytes have no assigned character: they must report a replacement, and they
        // skip the return trip because the replacement cannot map back to them.
        const bool undefined = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
        EXPECT_EQ(replaced, undefined) << b;
        if (!undefined) {
            EXPECT_EQ(fromUtf16(wide, kCodePageWestern), one) << b;
        }
    }
}

// With the UTF-8 code page, conversion passes UTF-8 text through unchanged.
TEST(CodePages, Utf8CodePageConvertsAsUtf8) {
    EXPECT_EQ(toUtf16("获取", kCodePageUtf8), u"获取");
    EXPECT_EQ(fromUtf16(u"获取", kCodePageUtf8), "获取");
    EXPECT_EQ(toUtf8("获取", kCodePageUtf8), "获取");
}

// One malformed input case; `what` labels the failure message.
struct BadBytes {
    const char* what;
    std::string_view bytes;
    int codePage;
    std::u16string expected;
};

// An overlong form, an encoded surrogate or a value above U+10FFFF gives one U+FFFD per byte. A
// truncated sequence gives a single U+FFFD for the cut prefix, and the byte that cut it is kept. A
// GBK lead byte without a valid trail byte is replaced on its own.
TEST(InvalidInput, BytesBecomeReplacementCharacters) {
    const BadBytes cases[] = {
        {"overlong NUL", "\xC0\x80", kCodePageUtf8, u"\uFFFD\uFFFD"},
        {"cut at the end", "ab\xE2\x82", kCodePageUtf8, u"ab\uFFFD"},
        {"cut by ASCII",
         "\xE2\x82"
         "A",
         kCodePageUtf8, u"\uFFFDA"},
        {"encoded surrogate", "\xED\xA0\x80", kCodePageUtf8, u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kCodePageUtf8, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"stray continuation", "a\x80z", kCodePageUtf8, u"a\uFFFDz"},
        {"byte FF", "a\xFFz", kCodePageUtf8, u"a\uFFFDz"},
        {"GBK lead at the end", "a\x81", kCodePageGbk, u"a\uFFFD"},
        {"GBK lead before a blank", "\x81 x", kCodePageGbk, u"\uFFFD x"},
        {"GBK byte FF", "\xFFok", kCodePageGbk, u"\uFFFDok"},
        {"1252 undefined byte", "a\x81z", kCodePageWestern, u"a\uFFFDz"},
    };
    for (const auto& c : cases) {
        bool replaced = false;
        EXPECT_EQ(toUtf16(c.bytes, c.codePage, &replaced), c.expected) << c.what;
        EXPECT_TRUE(replaced) << c.what;
        // The UTF-8 path gives the same characters.
        EXPECT_EQ(toUtf8(c.bytes, c.codePage), utf16ToUtf8(c.expected)) << c.what;
    }
}

// One case of text that the target cannot hold; `expected` is the exact output bytes.
struct BadText {
    const char* what;
    std::u16string text;
    int codePage;
    std::string_view expected;
};

// A UTF-8 target writes the three-byte encoding of U+FFFD for a lone surrogate, while GBK and 1252
// write '?'. An emoji's surrogate pair counts as one character, so it becomes one '?'.
TEST(InvalidInput, CharactersTheTargetCannotHold) {
    const BadText cases[] = {
        {"lone high surrogate",
         u"\xD800"
         u"a",
         kCodePageUtf8,
         "\xEF\xBF\xBD"
         "a"},
        {"lone low surrogate", u"a\xDC00", kCodePageUtf8, "a\xEF\xBF\xBD"},
        {"lone surrogate in GBK",
         u"\xD800"
         u"a",
         kCodePageGbk, "?a"},
        {"lone surrogate at the end", u"a\xD800", kCodePageGbk, "a?"},
        {"Thai in GBK", u"a\u0E01b", kCodePageGbk, "a?b"},
        {"emoji in GBK is one character", u"\U0001F600!", kCodePageGbk, "?!"},
        {"Chinese in 1252", u"x获", kCodePageWestern, "x?"},
    };
    for (const auto& c : cases) {
        bool replaced = false;
        EXPECT_EQ(fromUtf16(c.text, c.codePage, &replaced), c.expected) << c.what;
        EXPECT_TRUE(replaced) << c.what;
    }
}

// An unsupported page yields empty output, sets the replaced flag and records kInvalidParameter.
// The last error is cleared first, so a stale value cannot make the check pass.
TEST(InvalidInput, UnsupportedCodePageIsAnError) {
    kova::setLastError(0);
    bool replaced = false;
    EXPECT_TRUE(toUtf16("abc", 437, &replaced).empty());
    EXPECT_TRUE(replaced);
    EXPECT_EQ(kova::lastError(), err::kInvalidParameter);
    EXPECT_TRUE(fromUtf16(u"abc", 437).empty());
    EXPECT_FALSE(isSupportedCodePage(437));
}

// Four threads each run 200 rounds of both conversions. The lambdas share `wrong` by reference, so
// it is atomic.
TEST(CodePages, ConvertersWorkFromManyThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (fromUtf8(kUtf8Failure, kCodePageGbk) != kGbkFailure) ++wrong;
                if (toUtf16("\x80", kCodePageWestern) != u"\u20AC") ++wrong;
            }
        });
    }
    // All threads are joined before the count is read, so every increment has been made.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace kova::text
