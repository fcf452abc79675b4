// The index of a loaded file (where each record line starts) checked against the record-line rule
// applied line by line to the same text: every seam the loader has (read chunks, blocks, the line
// where the second thread takes over) is moved over every position of a table of texts; UTF-16 in
// both byte orders with odd chunk sizes; a file that grows or is cut short while it loads; rows
// read back through the session's cache.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "TailscopeTesting.h"
#include "tailscope/FileLoader.h"
#include "tailscope/LogLineParser.h"
#include "tailscope/ViewerSession.h"

namespace tailscope {
namespace {

using testing::logLine;
using testing::utf16File;
using testing::writeFile;

struct Row {
    std::string date, time, device, level, message;
    bool operator==(const Row&) const = default;
};

Row rowOf(const RecordTexts& t) {
    return {std::string(t.date), std::string(t.time), std::string(t.device), std::string(t.level),
            std::string(t.message)};
}

// The rule applied the plain way: the text up to its first zero byte, cut at each line feed.
std::vector<Row> expectedRows(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::vector<Row> rows;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        if (const auto p = parseLogLine(line))
            rows.push_back(rowOf({p->date, p->time, p->device, p->level, p->message}));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return rows;
}

struct Loaded {
    LoadStatus status{};
    std::vector<Row> rows;
    std::vector<std::unique_ptr<FileRecordBlock>> blocks;
};

Loaded load(const std::filesystem::path& path, const LoadTuning& tuning,
            const std::function<void()>& afterFirstBlock = {}) {
    Loaded out;
    LineReader reader(7);  // a small window: lines are read back across its end too
    LoadSink sink;
    sink.block = [&](std::unique_ptr<FileRecordBlock> b) {
        b->forEachRecord(reader,
                         [&](std::size_t, const RecordTexts& t) { out.rows.push_back(rowOf(t)); });
        out.blocks.push_back(std::move(b));
        if (out.blocks.size() == 1 && afterFirstBlock) afterFirstBlock();
    };
    const std::atomic<bool> never{false};
    out.status = loadLogFile(path, sink, never, tuning);
    return out;
}

LoadTuning seams(std::size_t firstChunk, std::size_t chunk, std::uint64_t splitAt) {
    LoadTuning t;
    t.firstChunk = firstChunk;
    t.chunk = chunk;
    t.blockBytes = 40;  // a few records a block
    t.twoThreadsFrom = 0;
    t.splitAt = splitAt;
    return t;
}

class RecordIndexTest : public kova::testsupport::RootedTest {};

TEST_F(RecordIndexTest, EverySeamAtEveryPositionGivesTheRowsOfTheRule) {
    const std::string crlf =
        logLine("cdm", "ERROR", "card jammed") + logLine("pin", "INFO", "second", "10:20:31");
    const std::string lf =
        "2011-05-06  10:20:30  cdm  INFO     one\n"
        "2011-05-06  10:20:31  pin  WARNING  two\n";
    const std::string binary =
        "2011-05-06  10:20:31  cdm  INFO     \r\n"
        "00000000h:  41 42 43                                 ABC\r\n"
        "raw text without a header\r\n";
    struct TextCase {
        const char* name;
        std::string text;
    };
    const TextCase cases[] = {
        {"CR LF lines", crlf + crlf},
        {"LF lines", lf + lf},
        {"CR LF and LF mixed", lf + crlf + lf},
        {"binary records, dump and raw lines between records", crlf + binary + lf + binary},
        {"last line without a line feed", crlf + lf.substr(0, lf.size() - 1)},
        {"a zero byte inside a line ends the file", crlf + lf.substr(0, 30) + '\0' + lf},
        {"a zero byte right after a line feed", lf + '\0' + crlf},
        {"a zero byte first", std::string(1, '\0') + crlf},
        {"only a part of a line", crlf.substr(0, 25)},
        {"empty lines and lone carriage returns", "\n\r\n\n" + crlf + "\r\r\n" + lf},
        {"an empty file", ""},
    };
    const std::pair<std::size_t, std::size_t> chunks[] = {{1, 1}, {2, 5}, {4, 64}};
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = root() / "seams.txt";
        writeFile(path, c.text);
        const std::vector<Row> expected = expectedRows(c.text);
        for (const auto& [first, chunk] : chunks) {
            for (std::uint64_t split = 1; split <= c.text.size() + 1; ++split) {
                SCOPED_TRACE("chunks " + std::to_string(first) + "/" + std::to_string(chunk) +
                             ", second half from " + std::to_string(split));
                const Loaded got = load(path, seams(first, chunk, split));
                ASSERT_EQ(got.status, LoadStatus::Done);
                ASSERT_EQ(got.rows, expected);
            }
        }
    }
}

TEST_F(RecordIndexTest, ALineLongerThanAnyWindowIsReadBackWhole) {
    const std::string text = logLine("cdm", "INFO", "before") + "2011-05-06  10:20:30" +
                             std::string(200000, ' ') + "cdm  INFO  " + std::string(150000, 'm') +
                             "\r\n" + logLine("pin", "INFO", "after");
    writeFile(root() / "long.txt", text);
    for (std::uint64_t split : {1, 100, 100000, 349000}) {
        const Loaded got = load(root() / "long.txt", seams(1000, 4096, split));
        ASSERT_EQ(got.status, LoadStatus::Done);
        ASSERT_EQ(got.rows, expectedRows(text));
        EXPECT_EQ(got.rows[1].message.size(), kFileMessageChars);
    }
}

TEST_F(RecordIndexTest, Utf16InBothByteOrdersAcrossOddChunksGivesTheRowsOfItsAnsiTwin) {
    const std::string text = logLine("cdm", "ERROR", "卡被卡住 card jammed") +
                             "2011-05-06  10:20:31  cdm  INFO     \r\n" + "raw\n" +
                             logLine("设备", "INFO", "second \xF0\x9F\x98\x80 pair") +
                             logLine("pin", "INFO", "no final line feed").substr(0, 50);
    writeFile(root() / "ansi.txt", text);
    const std::vector<Row> ansi = load(root() / "ansi.txt", {}).rows;
    ASSERT_EQ(ansi.size(), 3u);
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big endian" : "little endian");
        writeFile(root() / "utf16.txt", utf16File(text, bigEndian));
        for (std::size_t chunk : {1, 3, 5, 64, 4096}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            const Loaded got = load(root() / "utf16.txt", seams(chunk, chunk, 0));
            ASSERT_EQ(got.status, LoadStatus::Done);
            EXPECT_EQ(got.rows, ansi);
        }
    }
}

std::string manyLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += logLine("dev" + std::to_string(i % 7), "INFO", "record " + std::to_string(i));
    return text;
}

TEST_F(RecordIndexTest, AFileThatGrowsWhileLoadingIsReadAsItWasWhenOpened) {
    const std::string text = manyLines(3000);
    const auto path = root() / "growing.txt";
    writeFile(path, text);
    for (std::uint64_t threads : {std::uint64_t{0}, std::uint64_t{UINT64_MAX}}) {
        LoadTuning t = seams(1024, 4096, 0);
        t.twoThreadsFrom = threads;
        const Loaded got = load(path, t, [&] {
            std::ofstream(path, std::ios::app | std::ios::binary) << manyLines(100);
        });
        EXPECT_EQ(got.status, LoadStatus::Done);
        EXPECT_EQ(got.rows, expectedRows(text));
        writeFile(path, text);
    }
}

TEST_F(RecordIndexTest, AFileCutShortWhileLoadingEndsWhereItsReadsEndAndItsRowsReadBackEmpty) {
    const std::string text = manyLines(3000);
    const std::vector<Row> all = expectedRows(text);
    const auto path = root() / "cut.txt";
    const off_t cut = static_cast<off_t>(text.find('\n', 5000) + 1);  // at a line's start
    for (std::uint64_t threads : {std::uint64_t{0}, std::uint64_t{UINT64_MAX}}) {
        writeFile(path, text);
        LoadTuning t = seams(1024, 4096, 0);
        t.twoThreadsFrom = threads;
        const Loaded got = load(path, t, [&] { ASSERT_EQ(::truncate(path.c_str(), cut), 0); });
        EXPECT_EQ(got.status, LoadStatus::Done);
        // The rows kept are rows of the file, in order, the first block's among them.
        ASSERT_GE(got.rows.size(), got.blocks.front()->size());
        std::size_t at = 0;
        for (const Row& r : got.rows) {
            while (at < all.size() && !(all[at] == r)) ++at;
            ASSERT_LT(at, all.size()) << r.message;
            ++at;
        }
        // Read back now, what lay beyond the cut is gone: empty texts, no fault.
        LineReader reader;
        for (const auto& block : got.blocks)
            block->forEachRecord(reader, [&](std::size_t, const RecordTexts& t) {
                if (block->firstOffset() >= static_cast<std::uint64_t>(cut)) {
                    EXPECT_TRUE(t.message.empty());
                }
            });
    }
}

TEST_F(RecordIndexTest, SessionRowsStayValidWhileFewerThanTheCacheOtherRowsAreRead) {
    const std::string text = manyLines(5000);
    writeFile(root() / "rows.txt", text);
    const std::vector<Row> all = expectedRows(text);
    ViewerSession s;
    s.beginFile("rows.txt");
    LoadSink sink;
    sink.block = [&](std::unique_ptr<FileRecordBlock> b) { s.addFileBlock(std::move(b)); };
    const std::atomic<bool> never{false};
    LoadTuning t = seams(4096, 8192, 0);
    t.blockBytes = 64 * 1024;
    ASSERT_EQ(loadLogFile(root() / "rows.txt", sink, never, t), LoadStatus::Done);
    ASSERT_EQ(s.rowCount(), all.size());
    // Far apart, then near each other, backwards and forwards: each view is still what it was.
    std::vector<std::pair<std::size_t, RecordTexts>> held;
    for (std::size_t i : {4999, 0, 2500, 1, 2, 4000, 3, 4998, 0, 17, 1234, 9, 31, 32, 33, 30, 64})
        held.emplace_back(i, s.row(i).texts);
    for (const auto& [i, t] : held) EXPECT_EQ(rowOf(t), all[i]) << i;
    // Every row in order, as find walks them.
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(rowOf(s.row(i).texts), all[i]) << i;
    EXPECT_LT(s.fileMemoryBytes(), all.size());  // the index only; the text stays in the file
}

}  // namespace
}  // namespace tailscope
