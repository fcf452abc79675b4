// The trace line layout byte for byte: prefix, level words, line-end normalisation and the hex
// dump, as tables of inputs and the exact bytes expected.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "linkhost/runtime/TraceFormat.h"

namespace linkhost::tracefmt {
namespace {

// Checks TraceFormat's pieces one at a time and then together in FormatRecord. The pieces are
// FormatPrefix, LevelWord, NormaliseLineEnd sized by NormalisedLength, and FormatDump sized by
// DumpLength through the dump helper. Each table pairs an input with the exact bytes expected, and
// the layout tests also rely on kDumpTextColumn and kDumpLineLength. As the expected prefixes
// show, the third field of a SystemTime such as kTime is not printed.
const SystemTime kTime{2011, 6, 3, 1, 9, 15, 2, 123};

// Sizes the string by DumpLength, then trims it to the count FormatDump returns.
std::string dump(const std::vector<unsigned char>& data) {
    std::string out(DumpLength(data.size()), '\0');
    out.resize(FormatDump(out.data(), data.data(), data.size()));
    return out;
}

// Consecutive byte values from first, wrapping modulo 256.
std::vector<unsigned char> bytes(unsigned first, std::size_t count) {
    std::vector<unsigned char> v(count);
    for (std::size_t i = 0; i < count; ++i) v[i] = static_cast<unsigned char>(first + i);
    return v;
}

TEST(TraceFormat, PrefixIsTheDateTimeAndThreadOfTheRecord) {
    struct Case {
        SystemTime time;
        std::uint32_t thread;
        const char* expected;
    } cases[] = {
        {kTime, 2044, "2011-06-01 09:15:02.123 [2044]"},
        {{2024, 12, 2, 31, 23, 59, 59, 7}, 0, "2024-12-31 23:59:59.007 [0]"},
        {{987, 1, 0, 2, 0, 0, 0, 0}, 4194303, "0987-01-02 00:00:00.000 [4194303]"},
    };
    // The year is zero-padded to four digits and the milliseconds to three, while the thread
    // number is plain decimal inside brackets.
    for (const auto& c : cases) {
        char out[kMaxPrefixLength];
        EXPECT_EQ(std::string(out, FormatPrefix(out, c.time, c.thread)), c.expected);
    }
}

TEST(TraceFormat, LevelWordsFollowTheLowTwoBits) {
    EXPECT_EQ(LevelWord(0), "SYSTEM: ");
    EXPECT_EQ(LevelWord(1), "ERROR: ");
    EXPECT_EQ(LevelWord(2), "WARNING: ");
    EXPECT_EQ(LevelWord(3), "INFO: ");
    // Only the low two bits choose the word: 0x83 & 3 is 3, which gives INFO.
    EXPECT_EQ(LevelWord(0x83), "INFO: ");
}

TEST(TraceFormat, LineEndIsNormalisedToOneCrLf) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"abc", "abc\r\n"},
        {"", "\r\n"},
        {"abc\n", "abc\r\n"},
        {"abc\r", "abc\r\n"},
        {"abc\n\r", "abc\r\n"},
        {"abc\r\n", "abc\r\n"},
        {"\n", "\r\n"},
        {"\r", "\r\n"},
        {"\n\r", "\r\n"},
        {"\r\n", "\r\n"},
        {"a\r\n\r", "a\r\r\n"},
        {"a\n\n", "a\n\r\n"},
        {"x\r\nmore", "x\r\nmore\r\n"},
    };
    // At most one trailing line end (\n, \r, \n\r or \r\n) is replaced by \r\n, and earlier ones
    // stay: 'a\n\n' keeps its first \n, and text with none gains \r\n.
    for (const auto& c : cases) {
        std::string out(NormalisedLength(c.text), '\0');
        // The returned length must equal what NormalisedLength reserved.
        EXPECT_EQ(NormaliseLineEnd(out.data(), c.text), out.size());
        EXPECT_EQ(out, c.expected) << "input: " << testing::PrintToString(c.text);
    }
}

TEST(TraceFormat, DumpLinesHaveTheFixedLayout) {
    struct Case {
        const char* name;
        std::vector<unsigned char> data;
        std::string expected;
    } cases[] = {
        {"one full line", bytes(0x30, 16),
         "0000: 30 31 32 33 34 35 36 37 - 38 39 3A 3B 3C 3D 3E 3F 0123456789:;<=>?\r\n"},
        {"seventeen bytes", bytes(0x00, 17),
         "0000: 00 01 02 03 04 05 06 07 - 08 09 0A 0B 0C 0D 0E 0F ................\r\n"
         "0010: 10 " +
             std::string(47, ' ') + ".\r\n"},
        {"eight bytes, no separator", bytes(0x41, 8),
         "0000: 41 42 43 44 45 46 47 48 " + std::string(26, ' ') + "ABCDEFGH\r\n"},
        {"nine bytes", bytes(0x61, 9),
         "0000: 61 62 63 64 65 66 67 68 - 69 " + std::string(21, ' ') + "abcdefghi\r\n"},
        {"printable bounds",
         {0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xFF},
         "0000: 1F 20 7E 7F 80 FF " + std::string(32, ' ') + ". ~\x7F..\r\n"},
        {"empty", {}, ""},
    };
    // A line is the four-digit offset and ': ', then each byte as two hex digits and a space, with
    // '- ' after the eighth byte only when a ninth follows, then padding to column 56 and the
    // text. For nine bytes that is 6 + 24 + 2 + 3 = 35 characters plus 21 spaces. Bytes from 0x20
    // to 0x7F print as themselves, all others as '.'.
    for (const auto& c : cases) EXPECT_EQ(dump(c.data), c.expected) << c.name;
}

TEST(TraceFormat, FullDumpLinesAre74CharactersAndAllTextStartsAtColumn56) {
    for (std::size_t length = 1; length <= 48; ++length) {
        const std::string out = dump(bytes(0x41, length));
        EXPECT_EQ(out.size(), DumpLength(length));
        std::size_t at = 0;
        for (std::size_t line = 0; line * 16 < length; ++line) {
            const std::size_t n = std::min<std::size_t>(16, length - line * 16);
            // The text starts at kDumpTextColumn and is followed by its n characters and \r\n, so
            // a full line is 56 + 16 + 2 = 74.
            const std::size_t lineLength = kDumpTextColumn + n + 2;
            if (n == 16) {
                EXPECT_EQ(lineLength, kDumpLineLength);
            }
            const std::string l = out.substr(at, lineLength);
            at += lineLength;
            EXPECT_EQ(l.substr(lineLength - 2), "\r\n") << length;
            // The bytes run on from 0x41, so line k's text begins with 0x41 + 16k.
            EXPECT_EQ(l[kDumpTextColumn], static_cast<char>(0x41 + line * 16)) << length;
            EXPECT_EQ(l[kDumpTextColumn - 1], ' ') << length;
        }
        EXPECT_EQ(at, out.size());
    }
}

TEST(TraceFormat, DumpOffsetWrapsAt65536) {
    std::vector<unsigned char> data(65536 + 32, 0x55);
    const std::string out = dump(data);
    const std::size_t line = 65536 / 16;
    EXPECT_EQ(out.substr((line - 1) * kDumpLineLength, 6), "FFF0: ");
    EXPECT_EQ(out.substr(line * kDumpLineLength, 6), "0000: ");
    EXPECT_EQ(out.substr((line + 1) * kDumpLineLength, 6), "0010: ");
}

TEST(TraceFormat, RecordIsPrefixLevelTextAndDump) {
    const auto data = bytes(0x30, 3);
    // The text is not expanded as a format: %d stays literal, \n becomes \r\n and the dump
    // follows. Three bytes fill 15 characters, and 41 spaces bring the text to column 56.
    EXPECT_EQ(FormatRecord(kTime, 2044, 1, "send - %d\n", data.data(), data.size()),
              "2011-06-01 09:15:02.123 [2044]ERROR: send - %d\r\n"
              "0000: 30 31 32 " +
                  std::string(41, ' ') + "012\r\n");
    EXPECT_EQ(FormatRecord(kTime, 7, 0, "--------begin--------\r\n"),
              "2011-06-01 09:15:02.123 [7]SYSTEM: --------begin--------\r\n");
    // Empty text still ends the record with \r\n after the level word.
    EXPECT_EQ(FormatRecord(kTime, 7, 3, ""), "2011-06-01 09:15:02.123 [7]INFO: \r\n");
}

TEST(TraceFormat, LongFormattedTextIsNotCut) {
    char small[kFormatBufferSize];
    std::unique_ptr<char[]> large;
    const std::string big(10000, 'x');
    const auto format = [&](const char* fmt, ...) {
        va_list args;
        va_start(args, fmt);
        std::string text = FormatText(small, large, fmt, args);
        va_end(args);
        return text;
    };
    // FormatText is given both small and large, and the long result must come back whole: 10000
    // x's followed by '|42'.
    EXPECT_EQ(format("%s|%d", big.c_str(), 42), big + "|42");
    EXPECT_EQ(format("%s", "short"), "short");
}

}  // namespace
}  // namespace linkhost::tracefmt
