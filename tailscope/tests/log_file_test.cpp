// The record-line rule and file loading: a table of lines (record lines, binary headers, dump
// lines, raw lines, a device name with a space), UTF-16 files equal to their ANSI twins, the zero
// byte that ends an ANSI file, lines across read chunks, and cancelling.
#include <gtest/gtest.h>

#include <atomic>

#include "TailscopeTesting.h"
#include "tailscope/FileLoader.h"
#include "tailscope/LogLineParser.h"

namespace tailscope {
namespace {

using testing::logLine;
using testing::utf16File;
using testing::writeFile;

// Expected fields of one parser case. When record is false, only the absence of a result is
// checked.
struct LineCase {
    const char* name;
    std::string line;  // without its line feed
    bool record;
    const char* time;
    const char* device;
    const char* level;
    std::string message;
};

// Strips only a trailing LF, so the lines built by logLine still end in CR, as the parser sees
// them.
std::string noLf(std::string s) {
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

TEST(LogLineParser, TableOfLines) {
    // A hex dump line, which must not parse as a record.
    const std::string dump =
        "00000000h:  41 42 43 44 45 46 47 48 - 49 4A 4B 4C 4D 4E 4F 50    ABCDEFGHIJKLMNOP\r";
    // The fields are split on spaces, so a device "my dev" becomes device "my" and level "dev",
    // and the rest, with its padding, becomes the message. Device and level are cut to 19
    // characters and the message to 1022. A header whose data is empty is not a record.
    const LineCase cases[] = {
        {"text record", noLf(logLine("cdm", "ERROR", "card jammed")), true, "10:20:30", "cdm",
         "ERROR", "card jammed"},
        {"binary header", noLf("2011-05-06  10:20:30  cdm  INFO     \r\n"), false, "", "", "", ""},
        {"hex dump line", dump, false, "", "", "", ""},
        {"raw text line", "just some raw text\r", false, "", "", "", ""},
        {"truncation mark", "## TRUNCATION", false, "", "", "", ""},
        {"device name with a space", noLf(logLine("my dev", "WARNING", "x")), true, "10:20:30",
         "my", "dev", "WARNING  x"},
        {"message keeps inner spaces", noLf(logLine("pin", "INFO", "a  b   c ")), true, "10:20:30",
         "pin", "INFO", "a  b   c "},
        {"line feed only", "2011-05-06  10:20:30  cdm  INFO     msg", true, "10:20:30", "cdm",
         "INFO", "msg"},
        {"date only", "2011-05-06", false, "", "", "", ""},
        {"wrong separators", "2011/05/06  10:20:30  cdm  INFO     msg\r", false, "", "", "", ""},
        {"long fields cut", noLf(logLine(std::string(30, 'd'), std::string(25, 'L'), "m")), true,
         "10:20:30", "ddddddddddddddddddd", "LLLLLLLLLLLLLLLLLLL", "m"},
        {"message cut to 1022", noLf(logLine("cdm", "INFO", std::string(2000, 'm'))), true,
         "10:20:30", "cdm", "INFO", std::string(1022, 'm')},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only presence is compared for non-records; the fields are checked only when a record is
        // expected.
        const auto parsed = parseLogLine(c.line);
        ASSERT_EQ(parsed.has_value(), c.record);
        if (!c.record) continue;
        EXPECT_EQ(parsed->date, "2011-05-06");
        EXPECT_EQ(parsed->time, c.time);
        EXPECT_EQ(parsed->device, c.device);
        EXPECT_EQ(parsed->level, c.level);
        EXPECT_EQ(parsed->message, c.message);
    }
}

// The defaulted == lets a whole vector of rows be compared with EXPECT_EQ.
struct Row {
    std::string date, time, device, level, message;
    bool operator==(const Row&) const = default;
};

// Loads with a cancel flag that is never set and flattens every block into rows through one
// LineReader; the status is reported only when asked for.
std::vector<Row> load(const std::filesystem::path& path, LoadStatus* status = nullptr) {
    std::vector<Row> rows;
    LoadSink sink;
    LineReader reader;
    sink.block = [&](std::unique_ptr<FileRecordBlock> b) {
        b->forEachRecord(reader, [&](std::size_t, const RecordTexts& t) {
            rows.push_back({std::string(t.date), std::string(t.time), std::string(t.device),
                            std::string(t.level), std::string(t.message)});
        });
    };
    const std::atomic<bool> never{false};
    const LoadStatus s = loadLogFile(path, sink, never);
    if (status) *status = s;
    return rows;
}

class LogFileTest : public kova::testsupport::RootedTest {
  protected:
    // Of the six lines, three are records: the ERROR line with a UTF-8 message, the WARNING line,
    // and the last one. That last logLine is 56 bytes, 54 of text plus CR LF, so substr(0, 54)
    // drops exactly its line end.
    std::string sample() const {
        return logLine("cdm", "ERROR", "卡被卡住 card jammed") +
               "2011-05-06  10:20:31  cdm  INFO     \r\n"
               "00000000h:  41 42                                                 AB              "
               "\r\n" +
               "raw text\r\n" + logLine("pin", "WARNING", "second", "10:20:32") +
               logLine("pin", "INFO", "no final line feed", "10:20:33").substr(0, 54);
    }
};

// The UTF-16 files are encoded by the test helper, so both byte orders must load to the very rows
// of the UTF-8 file.
TEST_F(LogFileTest, Utf16FilesShowTheRowsOfTheirAnsiTwin) {
    writeFile(root() / "ansi.txt", sample());
    writeFile(root() / "le.txt", utf16File(sample(), false));
    writeFile(root() / "be.txt", utf16File(sample(), true));
    const auto ansi = load(root() / "ansi.txt");
    ASSERT_EQ(ansi.size(), 3u);
    EXPECT_EQ(ansi[0].message, "卡被卡住 card jammed");
    EXPECT_EQ(ansi[2].message, "no final line feed");
    EXPECT_EQ(load(root() / "le.txt"), ansi);
    EXPECT_EQ(load(root() / "be.txt"), ansi);
}

// The record after the zero byte is not loaded.
TEST_F(LogFileTest, AZeroByteEndsAnAnsiFile) {
    writeFile(root() / "z.txt", logLine("a", "INFO", "kept") + std::string(1, '\0') +
                                    logLine("b", "INFO", "after the zero"));
    const auto rows = load(root() / "z.txt");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].message, "kept");
}

TEST_F(LogFileTest, LinesAcrossReadChunksAreWhole) {
    // Enough lines of varying length that chunk boundaries fall inside lines.
    std::string text;
    // The data lengths cycle through i % 97, so line lengths vary and chunk boundaries fall at
    // many places inside lines.
    for (int i = 0; i < 120000; ++i)
        text += logLine("dev" + std::to_string(i % 7), "INFO",
                        std::string(i % 97, 'x') + std::to_string(i));
    writeFile(root() / "big.txt", text);
    LoadStatus status{};
    const auto rows = load(root() / "big.txt", &status);
    EXPECT_EQ(status, LoadStatus::Done);
    ASSERT_EQ(rows.size(), 120000u);
    // Spot checks at the start, near 4096 and 65536, and at the end confirm that no line was split
    // or merged.
    for (int i : {0, 1, 4095, 65535, 119999}) {
        EXPECT_EQ(rows[i].message, std::string(i % 97, 'x') + std::to_string(i));
        EXPECT_EQ(rows[i].device, "dev" + std::to_string(i % 7));
    }
}

// A missing file gives CannotOpen.
TEST_F(LogFileTest, MissingFileCannotBeOpenedAndACancelledLoadStops) {
    LoadStatus status{};
    load(root() / "missing.txt", &status);
    EXPECT_EQ(status, LoadStatus::CannotOpen);

    std::string text;
    // 200000 lines make the file span more than one block, so cancelling has something left to
    // stop.
    for (int i = 0; i < 200000; ++i) text += logLine("d", "INFO", "m");
    writeFile(root() / "c.txt", text);
    std::atomic<bool> cancel{false};
    std::size_t blocks = 0;
    LoadSink sink;
    // The cancel flag is set inside the first block's callback, so the load must end Cancelled
    // after exactly one block.
    sink.block = [&](std::unique_ptr<FileRecordBlock>) {
        ++blocks;
        cancel = true;
    };
    EXPECT_EQ(loadLogFile(root() / "c.txt", sink, cancel), LoadStatus::Cancelled);
    EXPECT_EQ(blocks, 1u);
}

TEST_F(LogFileTest, LoaderThreadReportsProgressAndEnds) {
    std::string text;
    for (int i = 0; i < 50000; ++i) text += logLine("d", "INFO", "m");
    writeFile(root() / "t.txt", text);
    std::atomic<std::uint64_t> records{0}, done{0}, total{0};
    std::atomic<bool> ended{false};
    LoadStatus result{};
    {
        LoadSink sink;
        sink.block = [&](std::unique_ptr<FileRecordBlock> b) { records += b->size(); };
        sink.progress = [&](std::uint64_t d, std::uint64_t t) {
            done = d;
            total = t;
        };
        // The loader runs on its own thread and reports its end through this callback. The inner
        // scope destroys the loader before the counters are checked.
        FileLoader loader(root() / "t.txt", sink, [&](LoadStatus s) {
            result = s;
            ended = true;
        });
        ASSERT_TRUE(kova::testsupport::waitUntil([&] { return ended.load(); }));
    }
    EXPECT_EQ(result, LoadStatus::Done);
    EXPECT_EQ(records.load(), 50000u);
    EXPECT_EQ(done.load(), total.load());
    // Progress ends with the done count equal to the total, and the total is the file's size in
    // bytes.
    EXPECT_EQ(total.load(), text.size());
}

}  // namespace
}  // namespace tailscope
