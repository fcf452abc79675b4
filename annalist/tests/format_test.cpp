// Byte-exact log file formats: hex dump lines, level words, trace-level filtering and the four
// record kinds.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "HexDump.h"
#include "LogRecord.h"
#include "LogSectionConfig.h"
#include "kova/testsupport/TempRoot.h"
#include "kova/text.h"

namespace annalist {
namespace {

// Most calls use the UTF-8 code page, because which bytes count as printable in the text column
// depends on it.
constexpr int kUtf8 = kova::text::kCodePageUtf8;

std::vector<std::uint8_t> bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

// A line is an eight-digit hex offset with "h:", two spaces, eight bytes, " - ", eight more bytes,
// four spaces, the sixteen text characters and CRLF.
TEST(HexDump, FullLine) {
    EXPECT_EQ(
        hexDump(bytesOf("0123456789ABCDEF"), kUtf8),
        "00000000h:  30 31 32 33 34 35 36 37 - 38 39 41 42 43 44 45 46    0123456789ABCDEF\r\n");
}

// Missing byte slots are blank, " - " appears only once a ninth byte exists (eight bytes leave
// spaces in its place), and the text column is padded to sixteen, so every line keeps
// kHexDumpLineLength.
TEST(HexDump, ShortLastLinesArePaddedToTheFullWidth) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string expected;
    };
    const Case cases[] = {
        {{0x00, 0x41, 0xFF},
         "00000000h:  00 41 FF " + std::string(15, ' ') + "  " + std::string(24, ' ') + "   " +
             ".A." + std::string(13, ' ') + "\r\n"},
        {bytesOf("ABCDEFGH"), "00000000h:  41 42 43 44 45 46 47 48   " + std::string(24, ' ') +
                                  "   ABCDEFGH" + std::string(8, ' ') + "\r\n"},
        {bytesOf("ABCDEFGHI"), "00000000h:  41 42 43 44 45 46 47 48 - 49 " + std::string(21, ' ') +
                                   "   ABCDEFGHI" + std::string(7, ' ') + "\r\n"},
    };
    for (const Case& c : cases) {
        const std::string dump = hexDump(c.bytes, kUtf8);
        EXPECT_EQ(dump, c.expected);
        EXPECT_EQ(dump.size(), kHexDumpLineLength);
    }
}

// Forty bytes make three lines of 16, 16 and 8 with offsets 0, 0x10 and 0x20; CRLF sits at column
// 81, so each line is 83 characters and hexDumpSize(40) predicts the whole length.
TEST(HexDump, OffsetsCountLinesOfSixteen) {
    std::vector<std::uint8_t> bytes(40);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    const std::string dump = hexDump(bytes, kUtf8);
    ASSERT_EQ(dump.size(), 3 * kHexDumpLineLength);
    EXPECT_EQ(dump.size(), hexDumpSize(bytes.size()));
    EXPECT_EQ(dump.substr(0, 12), "00000000h:  ");
    EXPECT_EQ(dump.substr(kHexDumpLineLength, 12), "00000010h:  ");
    EXPECT_EQ(dump.substr(2 * kHexDumpLineLength, 12), "00000020h:  ");
    for (std::size_t line = 0; line < 3; ++line)
        EXPECT_EQ(dump.substr(line * kHexDumpLineLength + 81, 2), "\r\n");
}

// Bytes 0x20 to 0x7E print in UTF-8 while 0x1F, 0x7F and 0xE9 do not; 0xE9 does print in the
// Western code page, and 0xB0 does not in GBK.
TEST(HexDump, PrintableBytesDependOnTheCodePage) {
    EXPECT_TRUE(isPrintableByte(' ', kUtf8));
    EXPECT_TRUE(isPrintableByte('~', kUtf8));
    EXPECT_FALSE(isPrintableByte(0x7F, kUtf8));
    EXPECT_FALSE(isPrintableByte(0x1F, kUtf8));
    EXPECT_FALSE(isPrintableByte(0xE9, kUtf8));
    EXPECT_FALSE(isPrintableByte(0xB0, kova::text::kCodePageGbk));
    EXPECT_TRUE(isPrintableByte(0xE9, kova::text::kCodePageWestern));
}

// Only priorities 0 and 2 have their own words; every other value, negative or large, reads INFO,
// and each word is padded to seven characters.
TEST(LevelWords, SevenCharactersPerPriority) {
    const std::pair<int, std::string_view> cases[] = {{0, "ERROR  "},  {1, "INFO   "},
                                                      {2, "WARNING"},  {3, "INFO   "},
                                                      {-1, "INFO   "}, {99, "INFO   "}};
    for (auto [priority, word] : cases) {
        EXPECT_EQ(levelWord(priority), word) << priority;
        EXPECT_EQ(levelWord(priority).size(), 7u);
    }
}

// Level 0 lets nothing through, 1 everything, 2 only priority 0, and 3 priorities 1 and 2.
TEST(TraceLevels, LetThroughTheirPriorities) {
    struct Case {
        int level;
        bool p0, p1, p2, p3;
    };
    const Case cases[] = {{0, false, false, false, false},
                          {1, true, true, true, true},
                          {2, true, false, false, false},
                          {3, false, true, true, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(passesTraceLevel(c.level, 0), c.p0) << c.level;
        EXPECT_EQ(passesTraceLevel(c.level, 1), c.p1) << c.level;
        EXPECT_EQ(passesTraceLevel(c.level, 2), c.p2) << c.level;
        EXPECT_EQ(passesTraceLevel(c.level, 3), c.p3) << c.level;
    }
}

// Every record gets device "cdm" and the moment 2011-05-06 09:08:07, so the expected lines differ
// only by kind, priority and data.
LogRecord record(bool binary, bool raw, int priority, std::string data) {
    LogRecord r;
    r.binary = binary;
    r.raw = raw;
    r.priority = priority;
    r.device = "cdm";
    r.stamp(LocalTime{2011, 5, 6, 9, 8, 7});
    r.data = std::move(data);
    return r;
}

// A text record is date, time, device, level word and data separated by two spaces, ending in
// CRLF. A binary record writes that header with empty data and then the dump. A raw record is its
// data plus CRLF, and a raw binary record is the dump plus one more CRLF. formattedSize must equal
// each appended length.
TEST(RecordFormat, EachKindByteForByte) {
    const std::string dump = hexDump(bytesOf("AB"), kUtf8);
    struct Case {
        LogRecord r;
        std::string expected;
    };
    const Case cases[] = {
        {record(false, false, 0, "hello"), "2011-05-06  09:08:07  cdm  ERROR    hello\r\n"},
        {record(false, false, 2, ""), "2011-05-06  09:08:07  cdm  WARNING  \r\n"},
        {record(true, false, 1, dump), "2011-05-06  09:08:07  cdm  INFO     \r\n" + dump},
        {record(false, true, 1, "as passed"), "as passed\r\n"},
        {record(true, true, 1, dump), dump + "\r\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        c.r.appendFormatted(out);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(c.r.formattedSize(), out.size());
    }
}

TEST(RecordFormat, TextLineHasTwentyEightFixedBytes) {
    const LogRecord r = record(false, false, 1, "data");
    // 28 is 10 for the date, 8 for the time, four two-space gaps and the CRLF.
    EXPECT_EQ(r.formattedSize(), 28 + r.device.size() + 7 + r.data.size());
}

class Stamps : public kova::testsupport::RootedTest {};

// Stamping keeps the texts of the last moment per thread; each record must still carry its own
// moment, whichever field changed, also when one thread's moments interleave with another's.
TEST_F(Stamps, EachRecordCarriesItsOwnMoment) {
    struct Case {
        LocalTime when;
        const char* date;
        const char* time;
    };
    const Case cases[] = {
        {{2011, 5, 6, 9, 8, 7}, "2011-05-06", "09:08:07"},
        {{2011, 5, 6, 9, 8, 7}, "2011-05-06", "09:08:07"},  // the same moment again
        {{2011, 5, 6, 9, 8, 8}, "2011-05-06", "09:08:08"},
        {{2011, 5, 6, 9, 9, 8}, "2011-05-06", "09:09:08"},
        {{2011, 5, 6, 10, 9, 8}, "2011-05-06", "10:09:08"},
        {{2011, 5, 7, 10, 9, 8}, "2011-05-07", "10:09:08"},
        {{2011, 6, 7, 10, 9, 8}, "2011-06-07", "10:09:08"},
        {{2012, 6, 7, 10, 9, 8}, "2012-06-07", "10:09:08"},
        {{2011, 5, 6, 9, 8, 7}, "2011-05-06", "09:08:07"},  // back in time
    };
    for (const Case& c : cases) {
        LogRecord r;
        r.stamp(c.when);
        EXPECT_EQ(r.date, c.date);
        EXPECT_EQ(r.time, c.time);
        // Another thread stamps a different moment between the two stamps on this thread; the
        // second stamp must still give this thread's texts, not that moment's.
        std::thread([] {
            LogRecord other;
            other.stamp(LocalTime{1999, 12, 31, 23, 59, 59});
            EXPECT_EQ(other.time, "23:59:59");
        }).join();
        LogRecord again;
        again.stamp(c.when);
        EXPECT_EQ(again.date, c.date);
        EXPECT_EQ(again.time, c.time);
    }
}

// The system clock breaks the time down once a second per thread: after the second changes it
// must give the new second, not the one it kept.
TEST_F(Stamps, SystemClockFollowsTheSecond) {
    const SystemClock clock;
    const std::time_t first = std::time(nullptr);
    // The first call makes the clock keep the current second before the wait for the next one.
    clock.now();
    ASSERT_TRUE(kova::testsupport::waitUntil([&] { return std::time(nullptr) != first; }));
    const std::time_t before = std::time(nullptr);
    const LocalTime now = clock.now();
    // The second may tick again during now(), so the result must match either the second before
    // the call or the one after it.
    const std::time_t after = std::time(nullptr);
    const auto same = [](const LocalTime& a, const LocalTime& b) {
        return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
               a.minute == b.minute && a.second == b.second;
    };
    EXPECT_TRUE(same(now, localTimeOf(before)) || same(now, localTimeOf(after)));
}

}  // namespace
}  // namespace annalist
