// The log writer against real files: naming of the first and the continued file, rollover by
// size, date and hours with a settable clock, the 999 wrap, when queued records are written,
// the file mutex, disk-space clean-up, disabled writers and shutdown.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "ChildProcess.h"
#include "LogFileNaming.h"
#include "Messages.h"
#include "WriterFixture.h"
#include "kova/sync/sync.h"

namespace annalist {
namespace {

using testing::at;
using testing::host;
using testing::readFile;
using testing::writeFile;

// Every writer a test builds goes through make, so it runs on the fixture's context. That context
// holds the settable clock_, the diagnostic file that diagnostics() reads and the free-space value
// freeBytes_, all of which the tests below steer.
class WriterTest : public testing::WriterFixture {
  protected:
    // The default interval of 600000 ms (ten minutes) is long enough that no record is written by
    // the interval unless a test shortens it. The mutex timeout of 30000 ms is cut to 200 ms by
    // the test that wants a drop to happen quickly.
    std::unique_ptr<LogFileWriter> make(LogSectionConfig c, LogOptions o = {},
                                        std::uint32_t intervalMs = 600000,
                                        std::uint32_t mutexTimeoutMs = 30000) {
        return std::make_unique<LogFileWriter>(std::move(c), o,
                                               context(intervalMs, mutexTimeoutMs));
    }

    // The names of the files in the folder of a Windows-style path, sorted.
    static std::vector<std::string> filesIn(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(host(folder)))
            names.push_back(e.path().filename().string());
        // Directory order is unspecified, so names are sorted before being compared with expected
        // vectors. The zero-padded numbers and dates make sorted order the same as file order, so
        // _009 comes before _010.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The fixture clock stands at 2011-05-06 10:00:00. The file name is the stem, then the date, then
// _001, then the extension.
TEST_F(WriterTest, FirstRecordOfTheDayCreatesNumberOne) {
    auto w = make(section("d:\\log\\cdm.txt"));
    ASSERT_TRUE(w->enabled());
    EXPECT_EQ(w->fileState().currentPath, "d:\\log\\cdm2011-05-06_001.txt");
    w->enqueue(text("hello"));
    ASSERT_TRUE(waitForText("d:\\log\\cdm2011-05-06_001.txt", "hello"));
    EXPECT_EQ(readFile(host("d:\\log\\cdm2011-05-06_001.txt")),
              "2011-05-06  10:00:00  cdm  INFO     hello\r\n");
    // 43 bytes is the one line: date 10 + 2 spaces, time 8 + 2, "cdm" 3 + 2, "INFO" padded to 7 +
    // 2, "hello" 5, and CRLF 2.
    EXPECT_EQ(w->fileState().size, 43u);
}

// Only today's files compete, so yesterday's higher _009 is ignored and _003 is continued. Its
// size, 7, is the length of "three\r\n".
TEST_F(WriterTest, ASecondWriterContinuesTheGreatestFileOfTheDay) {
    writeFile(host("d:\\log\\cdm2011-05-06_001.txt"), "one\r\n");
    writeFile(host("d:\\log\\cdm2011-05-06_003.txt"), "three\r\n");
    writeFile(host("d:\\log\\cdm2011-05-05_009.txt"), "yesterday\r\n");
    auto w = make(section("d:\\log\\cdm.txt"));
    EXPECT_EQ(w->fileState().currentPath, "d:\\log\\cdm2011-05-06_003.txt");
    EXPECT_EQ(w->fileState().size, 7u);
    w->enqueue(text("more"));
    ASSERT_TRUE(waitForText("d:\\log\\cdm2011-05-06_003.txt", "more"));
    EXPECT_EQ(readFile(host("d:\\log\\cdm2011-05-06_003.txt")),
              "three\r\n2011-05-06  10:00:00  cdm  INFO     more\r\n");
}

// A server killed in the middle of its append leaves the file ending inside a line; the server
// started again continues that file, and its first record must not be glued to the cut one.
TEST_F(WriterTest, AFileEndingInsideALineGetsALineEndBeforeTheNextBatch) {
    const std::string cut = "2011-05-06  09:59:59  cdm  INFO     cut sh";
    writeFile(host("d:\\log\\cdm2011-05-06_001.txt"), "whole\r\n" + cut);
    auto w = make(section("d:\\log\\cdm.txt"));
    ASSERT_EQ(w->fileState().currentPath, "d:\\log\\cdm2011-05-06_001.txt");
    // The file ends without a line end here.
    w->enqueue(text("next"));
    ASSERT_TRUE(waitForText("d:\\log\\cdm2011-05-06_001.txt", "next"));
    w->enqueue(text("and on"));
    ASSERT_TRUE(waitForText("d:\\log\\cdm2011-05-06_001.txt", "and on"));
    // A CRLF is written before "next" because the file ended inside a line. None is written before
    // "and on", because by then the file already ends with a line end.
    EXPECT_EQ(readFile(host("d:\\log\\cdm2011-05-06_001.txt")),
              "whole\r\n" + cut +
                  "\r\n2011-05-06  10:00:00  cdm  INFO     next\r\n"
                  "2011-05-06  10:00:00  cdm  INFO     and on\r\n");
}

TEST_F(WriterTest, PathsWithoutExtensionAndWithDotsInFolders) {
    auto plain = make(section("d:\\log\\plain"));
    auto dotted = make(section("d:\\log.d\\cdm.txt"));
    EXPECT_EQ(plain->fileState().currentPath, "d:\\log\\plain2011-05-06_001");
    EXPECT_EQ(dotted->fileState().currentPath, "d:\\log.d\\cdm2011-05-06_001.txt");
    plain->enqueue(text("p"));
    dotted->enqueue(text("d"));
    EXPECT_TRUE(waitForText("d:\\log\\plain2011-05-06_001", "  p\r\n"));
    EXPECT_TRUE(waitForText("d:\\log.d\\cdm2011-05-06_001.txt", "  d\r\n"));
}

// One batch after the clock moved on, starting from a current file of a given size.
struct Rollover {
    // The rebuildFileType: 0 by size only, 1 by date only, 2 by either, as the cases below show.
    int rule;
    // The size in bytes of the existing file d:\log\cdm2011-05-06_001.txt when the writer starts.
    std::uint64_t size;
    // Moves the clock to 2011-05-07 00:00:05 after the writer is made, so that its starting file
    // is still the day-6 file.
    bool nextDay;
    const char* expected;
};

class RolloverTest : public WriterTest, public ::testing::WithParamInterface<Rollover> {};

TEST_P(RolloverTest, BatchGoesToTheFileTheRulesName) {
    const Rollover& r = GetParam();
    const auto existing = host("d:\\log\\cdm2011-05-06_001.txt");
    writeFile(existing, "");
    std::filesystem::resize_file(existing, r.size);
    LogSectionConfig c = section("d:\\log\\cdm.txt");
    c.rebuildFileType = r.rule;
    // As the cases show, 1024 puts the limit at 1048576 bytes. A file of exactly 1048576 bytes is
    // continued, while one byte more starts _002.
    c.maxFileSize = 1024;
    auto w = make(c);
    if (r.nextDay) clock_->set(at(2011, 5, 7, 0, 0, 5));
    w->enqueue(text("the batch"));
    const std::string expected = std::string("d:\\log\\") + r.expected;
    ASSERT_TRUE(waitForText(expected, "the batch")) << expected;
    EXPECT_EQ(w->fileState().currentPath, expected);
    // The existing file holds the batch exactly when it is the file the rules chose.
    EXPECT_EQ(readFile(existing).find("the batch") != std::string::npos,
              expected == "d:\\log\\cdm2011-05-06_001.txt");
}

// Rule 0 with a full file on the next day gives day-6 _002: size alone never changes the date.
// Rule 2 on the next day gives 2011-05-07_001 whether the file is full or small.
INSTANTIATE_TEST_SUITE_P(
    Rules, RolloverTest,
    ::testing::Values(
        Rollover{0, 1048577, false, "cdm2011-05-06_002.txt"},
        Rollover{0, 1048576, false, "cdm2011-05-06_001.txt"},
        Rollover{0, 1048577, true, "cdm2011-05-06_002.txt"},  // size only: the date stays
        Rollover{0, 10, true, "cdm2011-05-06_001.txt"},
        Rollover{1, 1048577, false, "cdm2011-05-06_001.txt"},  // date only: size ignored
        Rollover{1, 10, true, "cdm2011-05-07_001.txt"},
        Rollover{1, 1048577, true, "cdm2011-05-07_001.txt"},
        Rollover{2, 1048577, false, "cdm2011-05-06_002.txt"},
        Rollover{2, 1048577, true, "cdm2011-05-07_001.txt"},
        Rollover{2, 10, true, "cdm2011-05-07_001.txt"}),
    [](const auto& info) {
        // Names each case, for example rule2_full_nextday.
        return "rule" + std::to_string(info.param.rule) +
               (info.param.size > 1048576 ? "_full" : "_small") +
               (info.param.nextDay ? "_nextday" : "_sameday");
    });

// The count of hours runs from the start of the current file. From 10:00, 11:59 stays in _001,
// while 12:00 (two hours) starts _002 and 14:00 starts _003. On the new day the first file is _001
// and hours count from midnight, so 02:00 already starts _002.
TEST_F(WriterTest, HoursRuleStartsANewFileAfterMaxRebuildDateHours) {
    LogSectionConfig c = section("d:\\log\\cdm.txt");
    c.rebuildFileType = kRebuildByDate;
    c.maxRebuildDate = 2;
    auto w = make(c);  // created at 10:00
    struct Step {
        LocalTime when;
        const char* file;
    };
    const Step steps[] = {
        {at(2011, 5, 6, 10, 30), "cdm2011-05-06_001.txt"},
        {at(2011, 5, 6, 11, 59), "cdm2011-05-06_001.txt"},
        {at(2011, 5, 6, 12, 0), "cdm2011-05-06_002.txt"},
        {at(2011, 5, 6, 13, 0), "cdm2011-05-06_002.txt"},
        {at(2011, 5, 6, 14, 0), "cdm2011-05-06_003.txt"},
        // A new day starts at hour 0: number 001, then the hours count from midnight.
        {at(2011, 5, 7, 1, 0), "cdm2011-05-07_001.txt"},
        {at(2011, 5, 7, 2, 0), "cdm2011-05-07_002.txt"},
    };
    int n = 0;
    for (const Step& s : steps) {
        clock_->set(s.when);
        // Each step's data is unique, and the wait below requires its CRLF, so the step passes
        // only once its whole line is in the named file.
        const std::string data = "step " + std::to_string(++n);
        w->enqueue(text(data));
        EXPECT_TRUE(waitForText(std::string("d:\\log\\") + s.file, data + "\r\n")) << data;
    }
}

// With a limit of 0 hours, every batch moves to a new number. Even the first batch moves on from
// _001, the file named when the writer was made, so the batches land in _002, _003 and _004.
TEST_F(WriterTest, MaxRebuildDateZeroStartsAFileForEveryBatch) {
    LogSectionConfig c = section("d:\\log\\cdm.txt");
    c.rebuildFileType = kRebuildByDate;
    c.maxRebuildDate = 0;
    auto w = make(c);
    for (int i = 2; i <= 4; ++i) {
        w->enqueue(text("batch " + std::to_string(i)));
        EXPECT_TRUE(waitForText("d:\\log\\cdm2011-05-06_00" + std::to_string(i) + ".txt",
                                "batch " + std::to_string(i)));
    }
}

// _999 is twice the 1048576 bytes used above, so the size rule rolls over. The number after 999 is
// _001. That file exists, so it is appended to, not replaced.
TEST_F(WriterTest, After999ComesNumberOneWhichIsContinued) {
    writeFile(host("d:\\log\\cdm2011-05-06_001.txt"), "first\r\n");
    const auto last = host("d:\\log\\cdm2011-05-06_999.txt");
    writeFile(last, "");
    std::filesystem::resize_file(last, 2 * 1048576);
    LogSectionConfig c = section("d:\\log\\cdm.txt");
    c.rebuildFileType = kRebuildBySize;
    auto w = make(c);
    EXPECT_EQ(w->fileState().currentPath, "d:\\log\\cdm2011-05-06_999.txt");
    w->enqueue(text("wrapped"));
    ASSERT_TRUE(waitForText("d:\\log\\cdm2011-05-06_001.txt", "wrapped"));
    EXPECT_EQ(readFile(host("d:\\log\\cdm2011-05-06_001.txt")),
              "first\r\n2011-05-06  10:00:00  cdm  INFO     wrapped\r\n");
}

// With a new file per batch, the files written show how the records were batched.
class BatchingTest : public WriterTest {
  protected:
    // A new file per batch and a chosen queue threshold make every file in d:\log exactly one
    // batch.
    std::unique_ptr<LogFileWriter> batching(int maxQueueCount, std::uint32_t intervalMs = 600000) {
        LogSectionConfig c = section("d:\\log\\cdm.txt");
        c.rebuildFileType = kRebuildByDate;
        c.maxRebuildDate = 0;
        c.maxQueueCount = maxQueueCount;
        return make(c, {}, intervalMs);
    }
    // The batches written so far, as the record data of each file.
    std::vector<std::vector<std::string>> batches() {
        std::vector<std::vector<std::string>> out;
        for (const std::string& name : filesIn("d:\\log")) {
            std::vector<std::string> data;
            for (const std::string& line : testing::crlfLines(readFile(host("d:\\log\\" + name))))
                data.push_back(line.substr(line.rfind("  ") + 2));
            out.push_back(data);
        }
        return out;
    }
    using Batches = std::vector<std::vector<std::string>>;

    // Waits until `count` records are on disk: a batch's file exists a moment before its lines.
    bool waitForRecords(std::size_t count) {
        // Counting lines, not files, is needed because a new batch file can exist while still
        // empty.
        return kova::testsupport::waitUntil([&] {
            std::size_t written = 0;
            for (const auto& batch : batches()) written += batch.size();
            return written >= count;
        });
    }
};

// Catalogue 0 is written as soon as it is queued, so each record is its own batch and its own
// file.
TEST_F(BatchingTest, CatalogueZeroIsWrittenAtOnce) {
    auto w = batching(200);
    w->enqueue(text("a", 0));
    ASSERT_TRUE(waitForRecords(1));
    w->enqueue(text("b", 0));
    ASSERT_TRUE(waitForRecords(2));
    EXPECT_EQ(batches(), (Batches{{"a"}, {"b"}}));
}

// The tenth record reaches maxQueueCount 10, and all ten go as one batch.
TEST_F(BatchingTest, OtherCataloguesWaitForTheQueueThreshold) {
    auto w = batching(10);
    for (int i = 0; i < 10; ++i) w->enqueue(text(std::to_string(i), 1));
    ASSERT_TRUE(waitForRecords(10));
    EXPECT_EQ(batches(), (Batches{{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}}));
}

TEST_F(BatchingTest, OtherCataloguesWaitForAWake) {
    auto w = batching(200);
    for (const char* d : {"x", "y", "z"}) w->enqueue(text(d, 7));
    // Three records of catalogue 7 stay below the threshold of 200, so they wait in the queue.
    EXPECT_EQ(w->queuedCount(), 3u);
    w->wake();
    ASSERT_TRUE(waitForRecords(3));
    EXPECT_EQ(batches(), (Batches{{"x", "y", "z"}}));
}

TEST_F(BatchingTest, OtherCataloguesAreWrittenWhenTheIntervalPasses) {
    // An interval of 50 ms writes the queued record without any wake or threshold.
    auto w = batching(200, 50);
    w->enqueue(text("late", 1));
    EXPECT_TRUE(kova::testsupport::waitUntil([&] { return batches() == Batches{{"late"}}; }));
}

TEST_F(BatchingTest, EndingTheWriterWritesWhatIsQueued) {
    auto w = batching(200);
    for (const char* d : {"p", "q"}) w->enqueue(text(d, 1));
    // Destroying the writer writes the queue before the destructor returns, which is why no wait
    // follows.
    w.reset();
    EXPECT_EQ(batches(), (Batches{{"p", "q"}}));
}

TEST_F(WriterTest, ABatchWaitsForTheFileMutexAndIsDroppedAfterTheTimeOut) {
    // Another process holds the mutex named after the configured path.
    testing::ChildProcess holder(
        {(kova::testsupport::buildBinDir() / "annalist_writer_helper").string(), "hold",
         "d:plogpcdm.txt"});
    ASSERT_EQ(holder.readLine(), "ready");
    // A mutex timeout of 200 ms ends the wait quickly.
    auto w = make(section("d:\\log\\cdm.txt"), {}, 600000, 200);
    w->enqueue(text("dropped"));
    ASSERT_TRUE(waitForDiagnostic(format(msg::kMutexTimeout, "The wait operation timed out.")));
    // The helper releases the mutex once its standard input ends.
    holder.closeStdin();
    EXPECT_EQ(holder.wait(), 0);
    w->enqueue(text("kept"));
    ASSERT_TRUE(waitForText("d:\\log\\cdm2011-05-06_001.txt", "kept"));
    EXPECT_EQ(readFile(host("d:\\log\\cdm2011-05-06_001.txt")).find("dropped"), std::string::npos);
    // The dropped batch produced exactly one report, and the later batch wrote without one.
    EXPECT_EQ(testing::crlfLines(diagnostics()).size(), 1u);
}

TEST_F(WriterTest, AnAbandonedMutexIsReportedAndTheBatchStillWritten) {
    auto w = make(section("d:\\log\\cdm.txt"));
    testing::ChildProcess owner(
        {(kova::testsupport::buildBinDir() / "annalist_writer_helper").string(), "abandon",
         "d:plogpcdm.txt"});
    ASSERT_EQ(owner.readLine(), "ready");
    // The helper has ended while still owning the mutex, so the writer's next wait meets an
    // abandoned mutex.
    ASSERT_EQ(owner.wait(), 0);
    w->enqueue(text("after the crash"));
    ASSERT_TRUE(waitForText("d:\\log\\cdm2011-05-06_001.txt", "after the crash"));
    // The abandonment is reported in the diagnostic file, yet the batch is still written.
    EXPECT_NE(diagnostics().find("等待文件互斥出错,原因是:"), std::string::npos);
    // The mutex was released again: a second batch is written too.
    w->enqueue(text("and after"));
    EXPECT_TRUE(waitForText("d:\\log\\cdm2011-05-06_001.txt", "and after"));
}

// Each batch of each writer must appear as one uninterrupted run of lines: the same device and
// batch number, records 000 upwards.
void expectBatchesUnbroken(const std::string& content, int writers, int batches, int perBatch) {
    const auto lines = testing::crlfLines(content);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(writers * batches * perBatch));
    // date (10), time (8), device, level (7), data, separated by two spaces
    auto device = [](const std::string& line) { return line.substr(22, line.find("  ", 22) - 22); };
    // The data starts 11 characters after the device: 2 spaces + level padded to 7 + 2 spaces.
    auto data = [&](const std::string& line) { return line.substr(22 + device(line).size() + 11); };
    // Stepping by perBatch works only if every batch is whole and uninterrupted. A mixed or split
    // batch shifts later lines and fails the checks.
    for (std::size_t i = 0; i < lines.size(); i += static_cast<std::size_t>(perBatch)) {
        const std::string runDevice = device(lines[i]);
        // The batch tag is the first 10 characters of the data, for example "batch=0007".
        const std::string batch = data(lines[i]).substr(0, 10);
        for (int k = 0; k < perBatch; ++k) {
            const std::string& line = lines[i + static_cast<std::size_t>(k)];
            char expected[64];
            std::snprintf(expected, sizeof expected, "%s record=%03d", batch.c_str(), k);
            ASSERT_EQ(device(line), runDevice) << "line " << i + k;
            ASSERT_EQ(data(line), expected) << "line " << i + k;
        }
    }
}

// The path is a POSIX path in the test root. Each helper writes 40 batches of 25 records, so 2000
// lines are expected.
TEST_F(WriterTest, TwoProcessesShareOneFileWithoutMixingBatches) {
    const std::string helper =
        (kova::testsupport::buildBinDir() / "annalist_writer_helper").string();
    const std::string path = (root() / "shared" / "cdm.txt").string();
    testing::ChildProcess a({helper, "write", path, "alpha", "40", "25"});
    testing::ChildProcess b({helper, "write", path, "bravo", "40", "25"});
    ASSERT_EQ(a.wait(), 0);
    ASSERT_EQ(b.wait(), 0);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(root() / "shared"))
        files.push_back(e.path().string());
    // A single file means both processes chose the same file and neither rolled over.
    ASSERT_EQ(files.size(), 1u);
    expectBatchesUnbroken(readFile(files[0]), 2, 40, 25);
}

TEST_F(WriterTest, TwoWritersOfOneProcessShareOneFileWithoutMixingBatches) {
    // Each thread has its own writer on one file. It waits for an empty queue before queuing the
    // next batch, so each batch is written with one append.
    auto run = [&](const std::string& device) {
        auto w = make(section("d:\\log\\cdm.txt"));
        for (int b = 0; b < 30; ++b) {
            for (int i = 0; i < 20; ++i) {
                char data[64];
                std::snprintf(data, sizeof data, "batch=%04d record=%03d", b, i);
                w->enqueue(text(data, 1, device));
            }
            w->wake();
            ASSERT_TRUE(kova::testsupport::waitUntil([&] { return w->queuedCount() == 0; }));
        }
    };
    std::thread one(run, "one");
    std::thread two(run, "two");
    one.join();
    two.join();
    // Two writers, 30 batches and 20 records give 1200 lines.
    expectBatchesUnbroken(readFile(host("d:\\log\\cdm2011-05-06_001.txt")), 2, 30, 20);
}

TEST_F(WriterTest, ShortDiskDeletesTheTenOldestFilesOfThisLogOnly) {
    // The 12 old files are 4 days of 3 files each. Ten deleted leaves old[10] and old[11],
    // cdm2011-05-04_002 and _003.
    std::vector<std::string> old;
    for (int day = 1; day <= 4; ++day)
        for (int n = 1; n <= 3; ++n) {
            char name[64];
            std::snprintf(name, sizeof name, "cdm2011-05-0%d_00%d.txt", day, n);
            old.push_back(name);
            writeFile(host(std::string("d:\\log\\") + name), "old\r\n");
        }
    // These names do not belong to this log's dated series (another stem, no date, or a plain
    // file), so the clean-up leaves them.
    const std::vector<std::string> others = {"cdm22011-05-01_001.txt", "other2011-05-01_001.txt",
                                             "cdm.txt", "notes.txt"};
    for (const auto& name : others) writeFile(host("d:\\log\\" + name), "keep\r\n");
    LogSectionConfig c = section("d:\\log\\cdm.txt");
    c.maxFreeDisk = 5;
    auto w = make(c);
    // A maxFreeDisk of 5 means 5 × 1048576 bytes. Free space one byte short of that counts as
    // short, while exactly that much does not, as EnoughDiskDeletesNothing shows.
    freeBytes_ = 5 * 1048576ull - 1;
    w->enqueue(text("short"));
    ASSERT_TRUE(waitForText("d:\\log\\cdm2011-05-06_001.txt", "short"));
    // A drive-letter path is probed at the mapped drive root.
    EXPECT_EQ(lastProbe(), kova::fs::driveRoot('d').string());
    EXPECT_NE(
        diagnostics().find("硬盘d:\\空间不足\r\n将删除最早的10个txt日志文件。\r\n请清理硬盘该分区"),
        std::string::npos);
    std::vector<std::string> expected = {old[10], old[11], "cdm2011-05-06_001.txt"};
    expected.insert(expected.end(), others.begin(), others.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesIn("d:\\log"), expected);

    // Each further short batch deletes more, the current file included.
    w->enqueue(text("shorter"));
    ASSERT_TRUE(waitForText("d:\\log\\cdm2011-05-06_001.txt", "shorter"));
    EXPECT_EQ(readFile(host("d:\\log\\cdm2011-05-06_001.txt")).find("short\r\n"),
              std::string::npos);
    EXPECT_EQ(filesIn("d:\\log").size(), others.size() + 1);
}

TEST_F(WriterTest, EnoughDiskDeletesNothing) {
    writeFile(host("d:\\log\\cdm2011-05-01_001.txt"), "old\r\n");
    LogSectionConfig c = section("d:\\log\\cdm.txt");
    c.maxFreeDisk = 5;
    auto w = make(c);
    freeBytes_ = 5 * 1048576ull;
    w->enqueue(text("fine"));
    ASSERT_TRUE(waitForText("d:\\log\\cdm2011-05-06_001.txt", "fine"));
    EXPECT_TRUE(std::filesystem::exists(host("d:\\log\\cdm2011-05-01_001.txt")));
    EXPECT_EQ(diagnostics(), "");
}

// A POSIX path is probed at its folder, and with 0 free bytes the report names that folder.
TEST_F(WriterTest, APosixPathChecksTheFileSystemOfItsFolder) {
    const std::string folder = (root() / "logs").string();
    auto w = make(section(folder + "/cdm.txt"));
    freeBytes_ = 0;
    w->enqueue(text("posix"));
    ASSERT_TRUE(waitForText(folder + "/cdm2011-05-06_001.txt", "posix"));
    EXPECT_EQ(lastProbe(), folder);
    EXPECT_NE(diagnostics().find("硬盘" + folder + "空间不足"), std::string::npos);
}

// A small tmpfs mounted on a folder for the life of the object; only root can have one.
class SmallFileSystem {
  public:
    // The file system is mounted only when running as root. If mounting fails, mounted() is false
    // and the case is skipped instead of filling the real disk.
    SmallFileSystem(const std::filesystem::path& where, std::size_t bytes) : where_(where) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", where.c_str(), "tmpfs",
                                               MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallFileSystem() {
        // MNT_DETACH unmounts even while files on it are still open.
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    // Copying is deleted so that one mount cannot be unmounted twice.
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

// A disk that fills up in the middle of a batch: the log keeps whole batches only, each lost
// batch is reported, and the diagnostic file (on the same disk) keeps whole lines only. A real
// small file system where the test may mount one, and a file size limit (EFBIG) always.
TEST_F(WriterTest, AFullDiskKeepsWholeBatchesAndWholeDiagnosticLines) {
    struct Case {
        const char* name;
        bool tmpfs;
        long fileSizeLimit;             // RLIMIT_FSIZE of the writing process, 0 for none
        std::size_t diagnosticsBefore;  // bytes already in the diagnostic file
    };
    // The tmpfs holds 16 pages: the diagnostic file's first page fills after a few reports.
    const Case cases[] = {{"tmpfs", true, 0, 3500}, {"file size limit", false, 40000, 39500}};
    // There are 800 records in all. The helper pads each record's data to 60 characters, so every
    // line has the same length.
    constexpr int kBatches = 80;
    constexpr int kPerBatch = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path drive = kova::fs::driveRoot('d');
        // Each case starts from an empty drive folder, which is also where the tmpfs is mounted.
        std::filesystem::remove_all(drive);
        std::filesystem::create_directories(drive);
        std::optional<SmallFileSystem> disk;
        if (c.tmpfs) {
            disk.emplace(drive, 16 * 4096);
            if (!disk->mounted()) {
                std::cout << "[ SKIPPED  ] " << c.name << ": cannot mount a tmpfs here\n";
                continue;
            }
        }
        // The prefix is diagnosticsBefore - 2 '#' characters plus CRLF, exactly diagnosticsBefore
        // bytes.
        const std::string before = std::string(c.diagnosticsBefore - 2, '#') + "\r\n";
        writeFile(host("d:\\atmannalist.txt"), before);
        testing::ChildProcess helper(
            {(kova::testsupport::buildBinDir() / "annalist_writer_helper").string(), "fill",
             "d:\\log\\cdm.txt", std::to_string(kBatches), std::to_string(kPerBatch),
             std::to_string(c.fileSizeLimit)},
            true);
        ASSERT_EQ(helper.wait(), 0) << helper.readAll();

        const std::vector<std::string> files = filesIn("d:\\log");
        ASSERT_EQ(files.size(), 1u);
        const std::string log = readFile(host("d:\\log\\" + files[0]));
        const std::vector<std::string> lines = testing::crlfLines(log);
        ASSERT_FALSE(lines.empty());
        // With equal lines, a log whose size is a multiple of a batch's bytes holds only whole
        // batches.
        EXPECT_EQ(log.size() % ((lines[0].size() + 2) * kPerBatch), 0u) << "half a batch";
        // Fewer than 800 lines proves that writes did fail.
        EXPECT_LT(lines.size(), std::size_t{kBatches * kPerBatch}) << "the disk never filled";
        const std::regex record(
            R"(\d{4}-\d\d-\d\d  \d\d:\d\d:\d\d  filler  INFO     batch=(\d{4}) record=(\d{3})\.+)");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(lines[i], m, record)) << lines[i];
            // Line i must be batch i / 10, record i % 10. The kept batches are therefore batch 0
            // upwards with no gap, and every lost batch comes after them.
            EXPECT_EQ(std::stoul(m[1]), i / kPerBatch);
            EXPECT_EQ(std::stoul(m[2]), i % kPerBatch);
        }

        const std::string diag = diagnostics();
        // The content written before the test must still be intact at the start.
        ASSERT_EQ(diag.substr(0, before.size()), before);
        EXPECT_NE(diag.find("batch of 10 records lost: not written to d:\\log\\cdm"),
                  std::string::npos)
            << diag;
        EXPECT_TRUE(diag.ends_with("\r\n")) << "half a line";
        // Each new diagnostic line is the stamp, four spaces and a message. A cut line would break
        // this pattern.
        const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d    [^\r\n]+)");
        for (const std::string& line : testing::crlfLines(diag.substr(before.size())))
            EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    }
}

// A batch that fails on the writer thread (here: memory for it runs out) is reported as lost;
// the thread, and the server with it, goes on with the next batch.
TEST_F(WriterTest, AFailingBatchIsReportedAndTheWriterGoesOn) {
    auto w = make(section("d:\\log\\cdm.txt"));
    // Catalogue 1 keeps the record queued until the wake below.
    w->enqueue(text("lost", 1));
    // The report below shows that the writer thread's next clock read fails with std::bad_alloc.
    // That failure costs only this batch, and the report names the configured path, not the dated
    // file.
    clock_->failNextRead();
    w->wake();
    EXPECT_TRUE(waitForDiagnostic(
        "batch of 1 records lost: writing d:\\log\\cdm.txt failed: std::bad_alloc\r\n"))
        << diagnostics();
    w->enqueue(text("kept"));
    EXPECT_TRUE(waitForText("d:\\log\\cdm2011-05-06_001.txt", "kept"));
    EXPECT_EQ(readFile(host("d:\\log\\cdm2011-05-06_001.txt")).find("lost"), std::string::npos);
}

TEST_F(WriterTest, TraceLevelZeroDisablesTheWriter) {
    LogSectionConfig c = section("d:\\log\\cdm.txt");
    c.logTraceLevel = kTraceNone;
    auto w = make(c);
    EXPECT_FALSE(w->enabled());
    // A disabled writer does not even create the folder.
    EXPECT_FALSE(std::filesystem::exists(host("d:\\log")));
}

TEST_F(WriterTest, AnUnusableFolderFallsBackToTheDefaultPathOrDisables) {
    struct Case {
        bool logDefault;
        std::string defaultPath;
        bool enabled;
        std::string path;
        std::string diagnostic;
    };
    // A fallback happens only with logDefault set and a default path whose folder can be made.
    // Otherwise the writer is disabled and its configured path is empty.
    const Case cases[] = {
        {true, "d:\\log\\log.txt", true, "d:\\log\\log.txt",
         "不能创建文件errorfilename所在目录,日志将记入缺省目录"},
        {false, "d:\\log\\log.txt", false, "", "文件errorfilename所在目录不能创建,将不会记录日志"},
        {true, "nowhere\\log.txt", false, "",
         "文件nowhere\\log.txt所在目录不能创建,将不会记录日志"},
    };
    for (const Case& c : cases) {
        // Each case must see only its own diagnostic line.
        std::filesystem::remove(host("d:\\atmannalist.txt"));
        auto w = make(section("errorfilename"), LogOptions{c.logDefault, c.defaultPath});
        EXPECT_EQ(w->enabled(), c.enabled);
        EXPECT_EQ(w->configuredPath(), c.path);
        // A diagnostic line is the stamp, four spaces, the message and CRLF.
        EXPECT_EQ(diagnostics(), "2011-05-06 10:00:00    " + c.diagnostic + "\r\n");
    }
}

TEST_F(WriterTest, AFolderRemovedWhileRunningIsMadeAgain) {
    auto w = make(section("d:\\log\\sub\\cdm.txt"));
    // The folder is removed after the writer was made. The next batch makes it again before
    // writing.
    std::filesystem::remove_all(host("d:\\log\\sub"));
    w->enqueue(text("still here"));
    EXPECT_TRUE(waitForText("d:\\log\\sub\\cdm2011-05-06_001.txt", "still here"));
}

TEST_F(WriterTest, ClientTableNamesDevices) {
    auto w = make(section("d:\\log\\cdm.txt"));
    w->addClient(7, "cdm");
    w->addClient(8, "idc");
    EXPECT_EQ(w->deviceName(7), "cdm");
    EXPECT_EQ(w->deviceName(9), "unknown device");
    // removeClient reports true while another client remains and false once the last one is
    // removed. Either way, the device name is gone afterwards, as these calls show.
    EXPECT_TRUE(w->removeClient(7));
    EXPECT_FALSE(w->removeClient(8));
    EXPECT_EQ(w->deviceName(8), "unknown device");
}

}  // namespace
}  // namespace annalist
