// The trace log against real files: markers, level filter, whole records, guarded dumps,
// rotation at the crossing record, shared files, path switching, daily files, error reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "LogFiles.h"
#include "kova/testsupport/TempRoot.h"
#include "linkhost/runtime/Log.h"
#include "linkhost/runtime/TraceFormat.h"
#include "linkhost/runtime/trace.h"

extern char** environ;

namespace linkhost {
namespace {

using kova::testsupport::RootedTest;
using testing::ReadFile;
using testing::SplitLines;
using testing::TextOf;
using testing::TextsOf;

// Fourth argument to Open in the tests that expect one named file with a .bak backup; the tests
// that expect dated file names pass kDailyMode instead.
constexpr std::uint32_t kSizeMode = 7;
constexpr std::uint32_t kDailyMode = 6;

// Fixture whose Path builds a file name under root(), so every test works in its own folder and
// defaults to comlog.txt.
class LogTest : public RootedTest {
  protected:
    std::filesystem::path Path(const char* name = "comlog.txt") { return root() / name; }
};

// Open writes a begin marker and Close an end marker, both at SYSTEM level. Levels 0, 1 and 2 show
// as SYSTEM, ERROR and WARNING, and a trailing \n or \r does not add a line of its own.
TEST_F(LogTest, EveryOpeningAndClosingShowsAsMarkerLines) {
    CLog log;
    ASSERT_EQ(log.Open(Path().c_str(), 0, 0, kSizeMode), 1);
    EXPECT_EQ(log.Post(0, "system", nullptr, 0), 1);
    EXPECT_EQ(log.Post(1, "error\n", nullptr, 0), 1);
    EXPECT_EQ(log.Post(2, "warning\r", nullptr, 0), 1);
    // The file is read straight after Close, so every queued record and the end marker must be on
    // disk by the time Close(kInfinite) returns.
    log.Close(kInfinite);
    const auto lines = SplitLines(ReadFile(Path()));
    // Five lines: begin marker, the three posts and end marker. A stray blank line from "error\n"
    // or "warning\r" would make six or seven.
    ASSERT_EQ(lines.size(), 5u);
    std::string level;
    EXPECT_EQ(TextOf(lines[0], &level), "--------begin--------");
    EXPECT_EQ(level, "SYSTEM");
    EXPECT_EQ(TextOf(lines[1], &level), "system");
    EXPECT_EQ(level, "SYSTEM");
    EXPECT_EQ(TextOf(lines[2], &level), "error");
    EXPECT_EQ(level, "ERROR");
    EXPECT_EQ(TextOf(lines[3], &level), "warning");
    EXPECT_EQ(level, "WARNING");
    EXPECT_EQ(TextOf(lines[4]), "--------end--------");
    // Each record carries the posting thread's id in brackets; the line of the first post must
    // hold this thread's id.
    std::string thread = "[";
    thread += std::to_string(kova::sync::currentThreadId()) + "]";
    EXPECT_NE(lines[1].find(thread), std::string::npos);
    // Once closed, Post refuses with 0 instead of reopening the file.
    EXPECT_EQ(log.Post(0, "after close", nullptr, 0), 0);
}

// Level 3 records are written only when the mask has bit 3 (value 8) set. 0xFFFFFFF7 sets every
// bit but that one, so it still filters. Post returns 1 even for a filtered record.
TEST_F(LogTest, InformationLinesNeedBitThreeOfTheMask) {
    struct Case {
        std::uint32_t mask;
        bool written;
    } cases[] = {{0, false}, {0xFFFFFFF7u, false}, {8, true}, {0xFF, true}};
    for (const auto& c : cases) {
        CLog log;
        ASSERT_EQ(log.Open(Path().c_str(), c.mask, 0, kSizeMode), 1);
        EXPECT_EQ(log.Post(3, "information", nullptr, 0), 1);
        log.Close(kInfinite);
        const auto texts = TextsOf(Path());
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "information"), c.written ? 1 : 0)
            << c.mask;
        // Removed so that the next case's Open starts an empty file and the count cannot include
        // the previous case's line.
        std::filesystem::remove(Path());
    }
    CLog log;
    log.Open(Path().c_str(), 0, 0, kSizeMode);
    // SetLevelMask takes effect on a log that is already open. The record posted after it is
    // written with the INFO label.
    log.SetLevelMask(8);
    log.Post(3, "now enabled", nullptr, 0);
    log.Close(kInfinite);
    const auto lines = SplitLines(ReadFile(Path()));
    std::string level;
    // Begin marker, the one record and end marker.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(TextOf(lines[1], &level), "now enabled");
    EXPECT_EQ(level, "INFO");
}

// Post writes its text verbatim, so % sequences stay as they are. PostFormatted formats once, so a
// "%" inside an argument stays literal. A 9000-character result is kept whole in one record.
TEST_F(LogTest, TextIsNeverFormattedTwiceAndLongTextIsWhole) {
    CLog log;
    ASSERT_EQ(log.Open(Path().c_str(), 0, 0, kSizeMode), 1);
    log.Post(0, "100% %s %d %n", nullptr, 0);
    // A C-style variadic lambda is used only to produce the va_list that PostFormatted takes.
    const auto formatted = [&](const char* format, ...) {
        va_list args;
        va_start(args, format);
        log.PostFormatted(0, format, args);
        va_end(args);
    };
    formatted("%s|%d", "50%", 7);
    const std::string longText(9000, 'L');
    formatted("%s", longText.c_str());
    log.Close(kInfinite);
    const auto texts = TextsOf(Path());
    // Begin marker, the three records and end marker.
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[1], "100% %s %d %n");
    EXPECT_EQ(texts[2], "50%|7");
    EXPECT_EQ(texts[3], longText);
}

// Data follows the record's "LEVEL: text\r\n" line as the dump that tracefmt::FormatDump makes,
// whatever its length. A null pointer with a nonzero length gives the text alone.
TEST_F(LogTest, RecordsWithDataCarryTheirDumpWhateverTheirSize) {
    std::vector<unsigned char> data(3000);
    // i * 7 wraps modulo 256 in the cast, so the 3000 bytes are not one repeated value.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
    CLog log;
    ASSERT_EQ(log.Open(Path().c_str(), 0, 0, kSizeMode), 1);
    log.Post(2, "recv - 3000\r\n", data.data(), 3000);
    log.Post(0, "small", data.data(), 5);
    log.Post(0, "no data", nullptr, 40);
    log.Close(kInfinite);
    const std::string file = ReadFile(Path());
    // The expected dump is built with the same helpers: DumpLength sizes the buffer and FormatDump
    // fills it.
    std::string dump(tracefmt::DumpLength(3000), '\0');
    tracefmt::FormatDump(dump.data(), data.data(), 3000);
    // The text's own trailing \r\n is not doubled. The dump starts directly after it.
    EXPECT_NE(file.find("WARNING: recv - 3000\r\n" + dump), std::string::npos);
    std::string small(tracefmt::DumpLength(5), '\0');
    tracefmt::FormatDump(small.data(), data.data(), 5);
    EXPECT_NE(file.find("SYSTEM: small\r\n" + small), std::string::npos);
    EXPECT_NE(file.find("SYSTEM: no data\r\n"), std::string::npos);
}

// The 100 declared bytes run into a page that cannot be read. The dump covers only the 20 readable
// bytes, Post still returns 1, and the log keeps working afterwards.
TEST_F(LogTest, AnInvalidDataPointerEndsTheDumpAtTheByteReached) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    auto* base = static_cast<unsigned char*>(
        ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    ::mprotect(base + page, page, PROT_NONE);
    // The last 20 bytes of the readable page, so the 21st byte of the declared 100 lies in the
    // PROT_NONE page.
    unsigned char* data = base + page - 20;
    // Bytes 'a' to 't' make the expected dump easy to spell out below.
    for (int i = 0; i < 20; ++i) data[i] = static_cast<unsigned char>('a' + i);

    CLog log;
    ASSERT_EQ(log.Open(Path().c_str(), 0, 0, kSizeMode), 1);
    EXPECT_EQ(log.Post(0, "send - 100", data, 100), 1);
    EXPECT_EQ(log.Post(0, "still alive", nullptr, 0), 1);
    log.Close(kInfinite);
    ::munmap(base, 2 * page);

    const std::string file = ReadFile(Path());
    // The first dump line holds 16 bytes, split by " - " after the eighth. The second holds 4
    // bytes, and the 12 missing columns are padded: 12 × 3 + 2 for the separator = 38 spaces
    // before the character column.
    const std::string expected =
        "SYSTEM: send - 100\r\n"
        "0000: 61 62 63 64 65 66 67 68 - 69 6A 6B 6C 6D 6E 6F 70 abcdefghijklmnop\r\n"
        "0010: 71 72 73 74 " +
        std::string(38, ' ') + "qrst\r\n";
    EXPECT_NE(file.find(expected), std::string::npos) << file;
    EXPECT_NE(file.find("SYSTEM: still alive\r\n"), std::string::npos);
}

// With kSyncWrite OR'd into the level, Post returns only after the record is written. The file is
// read here before Close.
TEST_F(LogTest, ASynchronousRecordIsOnDiskWhenTheCallReturns) {
    CLog log;
    ASSERT_EQ(log.Open(Path().c_str(), 0, 0, kSizeMode), 1);
    EXPECT_EQ(log.Post(CLog::kSyncWrite | 2, "right now", nullptr, 0), 1);
    const auto texts = TextsOf(Path());
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "right now");
    log.Close(kInfinite);
}

// A file size limit stands in for a full disk: a write past it stops part-way and then fails
// (EFBIG) as one on a full disk does (ENOSPC). Restores the limit and SIGXFSZ at the end.
class FileSizeLimit {
  public:
    // SIGXFSZ is ignored first because its default action kills the process at the first write
    // past the limit. Ignoring it makes the write fail with EFBIG instead. Only the soft limit
    // changes, so the destructor can set it back.
    explicit FileSizeLimit(rlim_t bytes) {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    // Limits in force before the constructor ran; the destructor restores them.
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
};

TEST_F(LogTest, ALineTheDiskCannotTakeLeavesNoFragmentAndTheLossIsStatedWhenWritingWorksAgain) {
    CLog log;
    ASSERT_EQ(log.Open(Path().c_str(), 0, 0, kSizeMode), 1);
    log.Post(CLog::kSyncWrite | 0, "before", nullptr, 0);
    const std::string filler(60, 'f');
    {
        // Room for one line and a part of the next.
        FileSizeLimit limit(std::filesystem::file_size(Path()) + 150);
        for (int i = 0; i < 20; ++i)
            log.Post(CLog::kSyncWrite | 0, ("line " + std::to_string(i) + " " + filler).c_str(),
                     nullptr, 0);
    }
    // The first write after the limit is lifted; the loss notice must appear just before it.
    log.Post(CLog::kSyncWrite | 0, "after", nullptr, 0);
    log.Close(kInfinite);
    const std::vector<std::string> expected{
        "--------begin--------",
        "before",
        "line 0 " + filler,
        "19 trace records could not be written: " + std::string(std::strerror(EFBIG)),
        "after",
        "--------end--------"};
    EXPECT_EQ(TextsOf(Path()), expected);
    for (const auto& line : SplitLines(ReadFile(Path()))) EXPECT_NE(TextOf(line), "<bad line>");
}

// Four threads post 500 records each and are joined before Close. All 2000 records must come
// before the end marker: 2000 plus two markers gives 2002 lines.
TEST_F(LogTest, RecordsQueuedBeforeCloseAreAllWrittenBeforeTheEndMarker) {
    CLog log;
    ASSERT_EQ(log.Open(Path().c_str(), 0, 0, kSizeMode), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                std::string text = "t";
                text += std::to_string(t) + " " + std::to_string(i);
                log.Post(0, text.c_str(), nullptr, 0);
            }
        });
    }
    for (auto& th : threads) th.join();
    log.Close(kInfinite);
    const auto texts = TextsOf(Path());
    ASSERT_EQ(texts.size(), 2002u);
    EXPECT_EQ(texts.front(), "--------begin--------");
    EXPECT_EQ(texts.back(), "--------end--------");
    std::map<int, int> next;  // per thread, lines come in the order they were traced
    for (std::size_t i = 1; i + 1 < texts.size(); ++i) {
        int t = -1, n = -1;
        // Each record text is "t<thread> <index>"; both fields must parse.
        ASSERT_EQ(std::sscanf(texts[i].c_str(), "t%d %d", &t, &n), 2) << texts[i];
        // next[t] starts at 0 for a new key, so each thread's records must run 0, 1, 2 and so on
        // with no gap or swap.
        EXPECT_EQ(n, next[t]++);
    }
}

// Asking for a 65536-byte limit still gives kMinMaxSize. More than 4.4 million bytes of records
// are posted, so the limit is crossed. The old file becomes comlog.bak and every record must be in
// exactly one of the two files.
TEST_F(LogTest, TheSizeLimitIsNeverBelowFourMebibytesAndRotationHappensAtTheCrossingRecord) {
    // A previous backup that the rotation must replace.
    std::ofstream(Path("comlog.bak")) << "an older backup\r\n";
    CLog log;
    ASSERT_EQ(log.Open(Path().c_str(), 0, 65536, kSizeMode), 1);
    EXPECT_EQ(log.GetMaxSize(), CLog::kMinMaxSize);
    const std::string padding(1000, '#');
    constexpr int kRecords = 4400;
    for (int i = 0; i < kRecords; ++i) {
        const std::string text = std::to_string(i) + " " + padding;
        log.Post(0, text.c_str(), nullptr, 0);
    }
    log.Close(kInfinite);

    const std::string backup = ReadFile(Path("comlog.bak"));
    const auto backupLines = SplitLines(backup);
    ASSERT_GT(backup.size(), CLog::kMinMaxSize);
    EXPECT_EQ(backup.find("an older backup"), std::string::npos);
    // The last line's length plus 2 for its \r\n. Removing it from the backup must leave at most
    // the limit. So the file was rotated only after the record that crossed the limit, and that
    // record stayed in the old file.
    const std::size_t lastLine = backupLines.back().size() + 2;
    EXPECT_LE(backup.size() - lastLine, CLog::kMinMaxSize);  // the limit was crossed by it
    EXPECT_EQ(TextOf(backupLines.front()), "--------begin--------");

    const auto current = TextsOf(Path());
    ASSERT_GE(current.size(), 2u);
    EXPECT_EQ(current.front(), "--------begin--------");
    EXPECT_EQ(current.back(), "--------end--------");
    // Every record once, in order, across the two files.
    std::vector<std::string> all;
    for (const auto& line : backupLines) all.push_back(TextOf(line));
    all.insert(all.end(), current.begin(), current.end());
    int expected = 0;
    for (const auto& text : all) {
        if (text.find("--------") == 0) continue;
        ASSERT_EQ(text, std::to_string(expected) + " " + padding);
        ++expected;
    }
    EXPECT_EQ(expected, kRecords);
}

// Opening the path already open returns 1 and adds no second begin marker. Opening another path
// ends the first file with its end marker and starts the second with a begin marker, creating
// missing folders.
TEST_F(LogTest, OpeningAnotherPathSwitchesFilesAndTheSamePathIsANoOp) {
    CLog log;
    const auto a = Path("a.txt");
    const auto b = root() / "new" / "deeper" / "b.txt";
    ASSERT_EQ(log.Open(a.c_str(), 0, 0, kSizeMode), 1);
    EXPECT_EQ(log.Open(a.c_str(), 0, 0, kSizeMode), 1);
    // Written synchronously so "one" is in a.txt before the switch to b.txt.
    log.Post(CLog::kSyncWrite, "one", nullptr, 0);
    ASSERT_EQ(log.Open(b.c_str(), 0, 0, kSizeMode), 1);  // missing folders are made
    log.Post(0, "two", nullptr, 0);
    log.Close(kInfinite);
    const auto ta = TextsOf(a);
    const auto tb = TextsOf(b);
    EXPECT_EQ(ta,
              (std::vector<std::string>{"--------begin--------", "one", "--------end--------"}));
    EXPECT_EQ(tb,
              (std::vector<std::string>{"--------begin--------", "two", "--------end--------"}));
}

// Empty, null and over-long paths (root plus a 260-character name) all return 0, leave the log
// closed and make Post refuse.
TEST_F(LogTest, EmptyOrOverlongPathsAreRefused) {
    CLog log;
    EXPECT_EQ(log.Open("", 0, 0, kSizeMode), 0);
    EXPECT_EQ(log.Open(nullptr, 0, 0, kSizeMode), 0);
    const std::string tooLong = (root() / std::string(260, 'x')).string();
    EXPECT_EQ(log.Open(tooLong.c_str(), 0, 0, kSizeMode), 0);
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.Post(0, "nothing", nullptr, 0), 0);
}

TEST_F(LogTest, DailyFilesCarryTheDateAndOldOnesArePurged) {
    const auto today = LogDate::Today();
    char dated[64];
    std::snprintf(dated, sizeof dated, "trace(%04u-%02u-%02u).txt", today.Year(), today.Month(),
                  today.Day());
    const auto old = Path("trace(2000-01-01).txt");
    const auto recent = Path("tracer.txt");
    std::ofstream(old) << "old";
    std::ofstream(recent) << "recent";
    // Its modification time is pushed back 400 days, far past the keep period set below.
    std::filesystem::last_write_time(
        old, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    CLog log;
    log.SetKeepDays(3);  // stored as 7
    ASSERT_EQ(log.Open(Path("trace.txt").c_str(), 0, 0, kDailyMode), 1);
    log.Post(0, "first of the day", nullptr, 0);
    log.Close(kInfinite);
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(recent));
    EXPECT_FALSE(std::filesystem::exists(Path("trace.txt")));
    const auto texts = TextsOf(Path(dated));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "first of the day"), 1);
    EXPECT_EQ(texts.back(), "--------end--------");
}

// Sets the process's time zone for one scope. Two zones 24 hours apart give the next calendar
// day at any moment, so a test can cross midnight without waiting for it.
class TimeZone {
  public:
    // Records whether TZ was set at all, so the destructor can unset it again instead of leaving
    // an empty value.
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        m_hadOld = std::getenv("TZ") != nullptr;
        Set(zone);
    }
    ~TimeZone() {
        if (m_hadOld)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // tzset makes the new zone apply to the local-time calls that follow.
    void Set(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

  private:
    std::string m_old;
    bool m_hadOld = false;
};

// Builds the dated name in the same form the daily test above expects from the log.
std::string DailyName(LogDate date) {
    char name[64];
    std::snprintf(name, sizeof name, "trace(%04u-%02u-%02u).txt", date.Year(), date.Month(),
                  date.Day());
    return name;
}

// Posts from a thread of its own: the calendar a thread caches for its time stamps is then read
// afresh in the zone now in force.
void PostFromNewThread(CLog& log, const char* text) {
    // Joined before returning, so the captured references stay valid and the record is posted
    // before the caller goes on.
    std::thread([&] { log.Post(0, text, nullptr, 0); }).join();
}

// The same moment is one calendar day apart in UTC-11 and UTC+13. The first post goes to day one's
// file. The next post, after the zone change, must close that file with its end marker and open
// day two's file with its begin marker.
TEST_F(LogTest, ADayChangeEndsOneFileAndBeginsTheNextWithOneMarkerEach) {
    TimeZone zone("WEST+11");  // UTC-11
    const LogDate first = LogDate::Today();
    CLog log;
    ASSERT_EQ(log.Open(Path("trace.txt").c_str(), 0, 0, kDailyMode), 1);
    PostFromNewThread(log, "day one");
    // The writer is idle again before the zone changes under it.
    ASSERT_TRUE(kova::testsupport::waitUntil([&] {
        const auto texts = TextsOf(Path(DailyName(first).c_str()));
        return std::count(texts.begin(), texts.end(), "day one") == 1;
    }));
    zone.Set("EAST-13");  // UTC+13: the same moment, one calendar day later
    const LogDate second = LogDate::Today();
    // Confirms the zone switch moved the date by exactly one day; the rest of the test depends on
    // that.
    ASSERT_EQ(second.value, first.AddDays(1).value);
    PostFromNewThread(log, "day two");
    log.Close(kInfinite);

    using Texts = std::vector<std::string>;
    EXPECT_EQ(TextsOf(Path(DailyName(first).c_str())),
              (Texts{"--------begin--------", "day one", "--------end--------"}));
    EXPECT_EQ(TextsOf(Path(DailyName(second).c_str())),
              (Texts{"--------begin--------", "day two", "--------end--------"}));
}

// AddDays steps back across a month start, forward across a year end, onto 29 February of a leap
// year, and 30 days across April. Operator < orders dates on the calendar.
TEST_F(LogTest, DatesCountOnTheCalendar) {
    struct Case {
        LogDate from;
        int days;
        LogDate to;
    } cases[] = {
        {LogDate::Make(2011, 6, 1), -1, LogDate::Make(2011, 5, 31)},
        {LogDate::Make(2011, 12, 31), 1, LogDate::Make(2012, 1, 1)},
        {LogDate::Make(2012, 2, 28), 1, LogDate::Make(2012, 2, 29)},
        {LogDate::Make(2011, 3, 27), 30, LogDate::Make(2011, 4, 26)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.from.AddDays(c.days).value, c.to.value);
    EXPECT_TRUE(LogDate::Make(2011, 5, 31) < LogDate::Make(2011, 6, 1));
}

// Tests the global Trace functions. TearDown calls TraceClose so an open global writer cannot
// carry over into the next test.
class TraceFunctionsTest : public RootedTest {
  protected:
    void SetUp() override { m_path = root() / "comlog.txt"; }
    void TearDown() override { TraceClose(); }
    std::filesystem::path m_path;
};

// A second TraceOpen returns 1 without a second writer thread or begin marker. TraceInfo returns 1
// although mask 0 filters it. TraceData's final 2 gives a WARNING record with its dump. TraceClose
// from another thread ends tracing, and TraceError then returns 0.
TEST_F(TraceFunctionsTest, OpeningTwiceKeepsOneWriterAndACloseFromAnotherThreadEnds) {
    ASSERT_EQ(TraceOpen(m_path.c_str(), 0, 0), 1);
    ASSERT_EQ(TraceOpen(m_path.c_str(), 0, 0), 1);
    EXPECT_EQ(TraceSystem("Linkhost start\r\n"), 1);
    EXPECT_EQ(TraceInfo("not enabled %d", 1), 1);
    EXPECT_EQ(TraceData("send - 3\r\n", "abc", 3, 2), 1);
    std::thread closer([] { TraceClose(); });
    closer.join();
    EXPECT_EQ(TraceError("closed"), 0);
    const auto texts = TextsOf(m_path);
    const auto begins = std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
        // Matches the writer thread's start line, which names the log object by its address in
        // hex.
        return std::regex_match(t, std::regex(R"(Thread\(CLog: 0x[0-9A-F]+\) begins)"));
    });
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "--------begin--------"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Linkhost start"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "not enabled 1"), 0);
    EXPECT_NE(ReadFile(m_path).find("WARNING: send - 3\r\n0000: 61 62 63 "), std::string::npos);
}

// The ERROR record has the usual "timestamp [thread]" prefix. Inside it sits the report's own
// "[thread]timestamp name(number): " prefix, followed by the formatted text ended with \r\n.
TEST_F(TraceFunctionsTest, AnErrorReportCarriesBothPrefixes) {
    ASSERT_EQ(TraceOpen(m_path.c_str(), 0, 0), 1);
    EXPECT_EQ(TraceReport("socket", 321, "%s error - %d\n", "WSASend", 10054), 1);
    TraceClose();
    const std::string file = ReadFile(m_path);
    const std::string id = std::to_string(kova::sync::currentThreadId());
    const std::regex report(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[)" + id + R"(\]ERROR: \[)" +
                            id +
                            R"(\]\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} socket\(321\): )"
                            R"(WSASend error - 10054\r\n)");
    EXPECT_TRUE(std::regex_search(file, report)) << file;
}

// Starts the trace writer program; returns its process id.
pid_t SpawnWriter(const std::filesystem::path& log, const std::string& tag, int count) {
    // The writer program is passed the log path, a tag for its lines, a line count and a padding
    // argument.
    const std::string program =
        (kova::testsupport::buildBinDir() / "linkhost_trace_writer").string();
    const std::string path = log.string();
    const std::string number = std::to_string(count);
    const std::string padding = "500";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()),
                    const_cast<char*>(tag.c_str()),     const_cast<char*>(number.c_str()),
                    const_cast<char*>(padding.c_str()), nullptr};
    pid_t pid = -1;
    // posix_spawn reports failure through its return value, not errno. The test then sees -1 and
    // fails its ASSERT_GT.
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

// Another process holding the trace file's lock, until Release.
class FileLockHolder {
  public:
    // Starts the writer program with --hold. Its stdin is a pipe whose write end this object
    // keeps, and its stdout is read for "held\n". O_CLOEXEC keeps the child from inheriting the
    // other pipe ends: if it held the write end of its own stdin, closing ours in Release would
    // never give it end of file.
    explicit FileLockHolder(const std::filesystem::path& log) {
        const std::string program =
            (kova::testsupport::buildBinDir() / "linkhost_trace_writer").string();
        const std::string path = log.string();
        char hold[] = "--hold";
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), hold,
                        nullptr};
        int in[2], out[2];
        // On pipe failure the constructor returns with m_held false, so Held() reports false.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        char said[8] = {};
        std::size_t got = 0;
        // A pipe read may return fewer bytes than asked, so the loop gathers up to 5. It stops
        // early on end of file or error. said is zero-filled, so it stays terminated.
        while (got < 5) {
            const ssize_t n = ::read(out[0], said + got, 5 - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(out[0]);
        // Held only when the child wrote exactly "held\n".
        m_held = std::string(said) == "held\n";
    }
    ~FileLockHolder() { Release(); }
    bool Held() const { return m_held; }
    // Lets go of the lock and waits for the process; true when it ended normally.
    bool Release() {
        // Closing the child's stdin tells it to let go of the lock. The -1 keeps a later call,
        // such as the destructor after an explicit Release, from closing it again.
        if (m_stdin >= 0) ::close(m_stdin);
        m_stdin = -1;
        // No process to wait for when the spawn failed or Release already reaped it.
        if (m_pid <= 0) return false;
        int status = 0;
        const bool ended = ::waitpid(m_pid, &status, 0) == m_pid;
        m_pid = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    bool m_held = false;
};

// While another process holds the file, each Post still returns 1 at once. The queue, limited by
// SetQueueLimit, drops what does not fit. A WARNING "N trace records dropped: the queue was full"
// stands in place of each dropped run.
TEST_F(LogTest, WhileAnotherProcessHoldsTheFileTheQueueKeepsItsBoundAndSaysWhatItDropped) {
    constexpr int kRecords = 5000;
    const std::string padding(200, '#');
    CLog log;
    log.SetQueueLimit(256 * 1024);  // room for a few hundred of these records
    ASSERT_EQ(log.Open(Path().c_str(), 0, 0, kSizeMode), 1);
    FileLockHolder holder(Path());
    ASSERT_TRUE(holder.Held());
    for (int i = 0; i < kRecords; ++i) {
        const std::string text = std::to_string(i) + " " + padding;
        EXPECT_EQ(log.Post(0, text.c_str(), nullptr, 0), 1);
    }
    ASSERT_TRUE(holder.Release());
    log.Close(kInfinite);

    // The records written are in order; each notice stands where its records were, so counting
    // the records and the notices' figures walks every number once.
    int expected = 0;
    int written = 0;
    int notices = 0;
    for (const auto& line : SplitLines(ReadFile(Path()))) {
        std::string level;
        const std::string text = TextOf(line, &level);
        ASSERT_NE(text, "<bad line>") << line;
        if (text.find("--------") == 0) continue;
        if (text.find(" trace records dropped: the queue was full") != std::string::npos) {
            EXPECT_EQ(level, "WARNING");
            ++notices;
            // std::stoi reads the notice's leading count, which skips expected past the dropped
            // numbers. For example, with records 0 to 299 written and a notice of 4500, the next
            // record must be 4800.
            expected += std::stoi(text);
            continue;
        }
        ASSERT_EQ(text, std::to_string(expected) + " " + padding);
        ++expected;
        ++written;
    }
    EXPECT_EQ(expected, kRecords);
    EXPECT_GE(notices, 1);
    // At most 2000 of the 5000 were queued, well above what 256 KiB holds but far below all of
    // them.
    EXPECT_LE(written, 2000);  // the bound held
}

// Several threads trace at once while the queue is over its bound: every record is written or
// counted in a notice, and each thread's records keep their order.
TEST_F(LogTest, ConcurrentTraceCallsOverTheBoundLoseNothingUncountedAndKeepEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    const std::string padding(200, '#');
    CLog log;
    log.SetQueueLimit(128 * 1024);
    ASSERT_EQ(log.Open(Path().c_str(), 0, 0, kSizeMode), 1);
    FileLockHolder holder(Path());
    ASSERT_TRUE(holder.Held());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // No space between the index and the padding; the parser below strips the padding
                // before reading the two numbers.
                const std::string text = std::to_string(t) + " " + std::to_string(i) + padding;
                EXPECT_EQ(log.Post(0, text.c_str(), nullptr, 0), 1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(holder.Release());
    log.Close(kInfinite);

    int next[kThreads] = {};
    int written = 0;
    int dropped = 0;
    for (const auto& line : SplitLines(ReadFile(Path()))) {
        const std::string text = TextOf(line);
        ASSERT_NE(text, "<bad line>") << line;
        if (text.find("--------") == 0) continue;
        if (text.find(" trace records dropped: the queue was full") != std::string::npos) {
            dropped += std::stoi(text);
            continue;
        }
        // Cutting off the 200 '#' characters leaves "thread index" for the stream to read.
        std::istringstream fields(text.substr(0, text.size() - padding.size()));
        int thread = -1;
        int number = -1;
        fields >> thread >> number;
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
        ASSERT_GE(number, next[thread]) << line;  // a gap is a drop, never a step back
        next[thread] = number + 1;
        ++written;
    }
    // Each of the 8000 records is either in the file or counted by a notice.
    EXPECT_EQ(written + dropped, kThreads * kEach);
    EXPECT_GT(dropped, 0);
}

// Two processes write 4500 lines each to the same comlog.txt and must both exit with status 0.
// Across comlog.bak and comlog.txt, each tag's lines must appear once, in order, whole, with the
// rotation falling between them.
TEST_F(LogTest, TwoProcessesShareOneFileWithWholeLinesAcrossARotation) {
    constexpr int kLines = 4500;  // two writers together pass 4 MiB once
    const pid_t a = SpawnWriter(Path(), "alpha", kLines);
    const pid_t b = SpawnWriter(Path(), "beta", kLines);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    for (pid_t pid : {a, b}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::map<std::string, int> next;
    int markers = 0;
    // The backup holds the older lines, so it is read first to keep each tag's numbering in order.
    for (const char* name : {"comlog.bak", "comlog.txt"}) {
        for (const auto& line : SplitLines(ReadFile(Path(name)))) {
            const std::string text = TextOf(line);
            ASSERT_NE(text, "<bad line>") << line;
            if (text.find("--------") == 0) {
                ++markers;
                continue;
            }
            std::istringstream in(text);
            std::string tag;
            int n = -1;
            in >> tag >> n;
            ASSERT_EQ(n, next[tag]) << text;  // nothing lost, nothing twice, in order
            ++next[tag];
        }
    }
    EXPECT_EQ(next["alpha"], kLines);
    EXPECT_EQ(next["beta"], kLines);
    EXPECT_GE(markers, 5);  // two openings, two closings, and the rotation's new begin
}

}  // namespace
}  // namespace linkhost
