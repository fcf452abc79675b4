// The log manager: registrations and their limits, device names, section lookup, trace-level
// filtering, truncation, exact file contents of every record kind, copies into FileName1 and
// FileName2, closing and writing everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "LogFileNaming.h"
#include "LogManager.h"
#include "Messages.h"
#include "WriterFixture.h"
#include "kova/sync/sync.h"
#include "kova/text.h"

namespace annalist {
namespace {

using testing::host;
using testing::readFile;

constexpr char kCdmFile[] = "d:\\log\\cdm2011-05-06_001.txt";

class ManagerTest : public testing::WriterFixture {
  protected:
    // Builds a manager from the given sections and options with the fixture's writer context.
    // Resetting the returned pointer ends the manager, and the tests rely on that to get every
    // queued record written before they read a file.
    std::unique_ptr<LogManager> manager(std::map<std::string, LogSectionConfig> sections,
                                        LogOptions options = {}) {
        return std::make_unique<LogManager>(LogConfig(std::move(options), std::move(sections)),
                                            context());
    }
    // Every section built this way names d:\log\cdm.txt, which the writers turn into the dated
    // file kCdmFile.
    static LogSectionConfig cdm() { return section("d:\\log\\cdm.txt"); }
    std::string diagnosticLine(const std::string& message) const {
        // Diagnostic lines are laid out differently from records. They have one space between date
        // and time and four before the message, while record headers use two-space gaps.
        return "2011-05-06 10:00:00    " + message + "\r\n";
    }
    static std::vector<std::uint8_t> bytes(std::size_t n) {
        std::vector<std::uint8_t> b(n);
        // Cycles through the capital letters so that a dump's text column can be predicted: index
        // 0 gives 'A', index 25 gives 'Z' and index 27 gives 'B' again.
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>('A' + i % 26);
        return b;
    }
};

TEST_F(ManagerTest, WritesEveryRecordKindExactly) {
    auto m = manager({{"cdm", cdm()}});
    const ClientKey c = m->newClientKey();
    ASSERT_TRUE(m->initLog(c, "cdm", "CDM"));
    const std::vector<std::uint8_t> b = {'H', 'i', 0x00, 0xFF};
    ASSERT_TRUE(m->logText(c, "text record", 0, 0, false));
    ASSERT_TRUE(m->logText(c, "raw text", 1, 0, true));
    ASSERT_TRUE(m->logBinary(c, b, 2, 0, false));
    ASSERT_TRUE(m->logBinary(c, b, 1, 0, true));
    // Each dump line is 83 bytes. It holds a 12-byte offset, then two halves of eight three-byte
    // hex cells (here four cells are filled and 12 spaces pad the rest). Two spaces separate the
    // halves and three come before a 16-column text where 0x00 and 0xFF show as dots, then CRLF.
    const std::string dump = "00000000h:  48 69 00 FF " + std::string(12, ' ') + "  " +
                             std::string(24, ' ') + "   Hi.." + std::string(12, ' ') + "\r\n";
    // Priority 0 heads as ERROR and priority 2 as WARNING, both padded to nine columns, and the
    // device "CDM" is written as "cdm". The raw text has no header. The non-raw binary record is a
    // header with empty text followed by its dump, and the raw one is its dump followed by an
    // empty line.
    const std::string expected =
        "2011-05-06  10:00:00  cdm  ERROR    text record\r\n"
        "raw text\r\n"
        "2011-05-06  10:00:00  cdm  WARNING  \r\n" +
        dump + dump + "\r\n";
    // Polls, because records reach the file from a writer in the background rather than inside
    // logText.
    ASSERT_TRUE(kova::testsupport::waitUntil([&] { return readFile(host(kCdmFile)) == expected; }))
        << readFile(host(kCdmFile));
}

TEST_F(ManagerTest, ASecondInitLogIsRefusedAndTheFirstStays) {
    auto m = manager({{"cdm", cdm()}});
    const ClientKey c = m->newClientKey();
    ASSERT_TRUE(m->initLog(c, "cdm", "cdm"));
    // A second initLog on an already registered key fails whatever the section. Its diagnostic
    // names the refused section, and the registration count stays at one.
    EXPECT_FALSE(m->initLog(c, "Other", "idc"));
    EXPECT_EQ(diagnostics(), diagnosticLine(format(msg::kAlreadyInitialised, "Other")));
    EXPECT_EQ(m->registrationCount(), 1);
    ASSERT_TRUE(m->logText(c, "still cdm", 1, 0, false));
    // The record still carries the device from the first registration.
    EXPECT_TRUE(waitForText(kCdmFile, "  cdm  INFO     still cdm\r\n"));
}

TEST_F(ManagerTest, The65thRegistrationIsRefusedUntilOneCloses) {
    auto m = manager({{"cdm", cdm()}});
    std::vector<ClientKey> clients;
    // Fills every one of the kMaxRegistrations places, each with a distinct key and device on the
    // same section.
    for (int i = 0; i < kMaxRegistrations; ++i) {
        clients.push_back(m->newClientKey());
        ASSERT_TRUE(m->initLog(clients.back(), "cdm", "dev" + std::to_string(i)));
    }
    const ClientKey extra = m->newClientKey();
    // One key beyond the limit is refused and produces exactly one diagnostic line.
    EXPECT_FALSE(m->initLog(extra, "cdm", "late"));
    EXPECT_EQ(diagnostics(), diagnosticLine("最多允许64个进程同时写日志"));
    // Closing any one registration frees a place, so the key that was just refused can register
    // and the count is back at the limit.
    ASSERT_TRUE(m->closeLog(clients.front()));
    EXPECT_TRUE(m->initLog(extra, "cdm", "late"));
    EXPECT_EQ(m->registrationCount(), kMaxRegistrations);
}

TEST_F(ManagerTest, DeviceNamesAreCutToFiftyAndLowerCased) {
    auto m = manager({{"cdm", cdm()}});
    const std::string longName = "Module" + std::string(54, 'X');  // 60 characters
    const std::string cut = longName.substr(0, 50);
    std::string lowered = cut;
    for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const ClientKey c = m->newClientKey();
    ASSERT_TRUE(m->initLog(c, "CDM", longName));
    // The diagnostic names the 50-byte cut as given, not yet lowered, and the section as passed.
    // Section lookup ignores case, because "CDM" finds the "cdm" section.
    EXPECT_EQ(diagnostics(), diagnosticLine(format(msg::kDeviceNameTooLong, cut.c_str(), "CDM")));
    ASSERT_TRUE(m->logText(c, "named", 1, 0, false));
    // In the record header the cut name appears in lower case.
    EXPECT_TRUE(waitForText(kCdmFile, "  " + lowered + "  INFO     named\r\n"));
}

TEST_F(ManagerTest, ALongMultiByteNameIsNotCutInsideACharacter) {
    // 17 three-byte characters: 51 bytes; the cut keeps 16 whole characters (48 bytes).
    std::string name;
    for (int i = 0; i < 17; ++i) name += "设";
    // cutToCharacters never splits a UTF-8 sequence. 51 bytes exceed the limit of 50, and the last
    // whole character ends at byte 48.
    EXPECT_EQ(cutToCharacters(name, 50, kova::text::kCodePageUtf8).size(), 48u);
    // A name within the limit comes back unchanged.
    EXPECT_EQ(cutToCharacters("abc", 50, kova::text::kCodePageUtf8), "abc");
}

TEST_F(ManagerTest, AnEmptyDeviceNameUsesTheDefaultName) {
    auto m = manager({{"cdm", cdm()}});
    const ClientKey c = m->newClientKey();
    // An empty device name is accepted with a diagnostic naming the section, and its records carry
    // the default device name instead.
    ASSERT_TRUE(m->initLog(c, "cdm", ""));
    EXPECT_EQ(diagnostics(), diagnosticLine(format(msg::kNoDeviceName, "cdm")));
    ASSERT_TRUE(m->logText(c, "anonymous", 1, 0, false));
    EXPECT_TRUE(waitForText(kCdmFile, "  未指定设备名  INFO     anonymous\r\n"));
}

TEST_F(ManagerTest, UnknownSectionsInAnyCaseLogThroughDefault) {
    // With default logging on, every section name that is not in the map, in any case, and also
    // "DEFAULT" writes into the options' file. That file is dated as all2011-05-06_001.txt.
    auto m = manager({{"cdm", cdm()}}, LogOptions{true, "d:\\log\\all.txt"});
    for (const char* sectionName : {"nosuch", "NoSuch", "DEFAULT"}) {
        const ClientKey c = m->newClientKey();
        ASSERT_TRUE(m->initLog(c, sectionName, "dev"));
        ASSERT_TRUE(m->logText(c, std::string("via ") + sectionName, 1, 0, false));
        EXPECT_TRUE(
            waitForText("d:\\log\\all2011-05-06_001.txt", std::string("via ") + sectionName));
    }
    // writerOf is keyed by the configured path, not by the dated file name.
    EXPECT_NE(m->writerOf("d:\\log\\all.txt"), nullptr);
}

TEST_F(ManagerTest, OnlyOptionsAndLogDefaultOffWritesNothing) {
    // With no sections and default logging off a record has nowhere to go, yet logText still
    // reports success.
    auto m = manager({}, LogOptions{false, "d:\\log\\all.txt"});
    const ClientKey c = m->newClientKey();
    ASSERT_TRUE(m->initLog(c, "cdm", "dev"));
    EXPECT_TRUE(m->logText(c, "nowhere", 0, 0, false));
    m.reset();
    // Ending the manager writes anything queued, so the absence of even the d:\log folder shows
    // that no writer was ever started.
    EXPECT_FALSE(std::filesystem::exists(host("d:\\log")));
}

// One row of the trace table: the section's logTraceLevel, the record's priority, and whether the
// record must appear in the file.
struct Filter {
    int level;
    int priority;
    bool written;
};

class TraceFilterTest : public ManagerTest, public ::testing::WithParamInterface<Filter> {};

TEST_P(TraceFilterTest, DropsWhatTheLevelDoesNotLetThroughWithSuccess) {
    const Filter& f = GetParam();
    LogSectionConfig c = cdm();
    c.logTraceLevel = f.level;
    auto m = manager({{"cdm", c}});
    const ClientKey client = m->newClientKey();
    ASSERT_TRUE(m->initLog(client, "cdm", "dev"));
    // A filtered record is still reported as success to the client.
    EXPECT_TRUE(m->logText(client, "filtered?", f.priority, 0, false));
    EXPECT_TRUE(m->logText(client, "marker", 0, 0, true));
    m.reset();  // ending writes everything queued
    const std::string content = readFile(host(kCdmFile));
    EXPECT_EQ(content.find("filtered?") != std::string::npos, f.written) << content;
}

// The rows show level 1 passing every priority tried, level 2 passing only priority 0, and level 3
// passing 1 and 2 but dropping 0 and 3.
INSTANTIATE_TEST_SUITE_P(Levels, TraceFilterTest,
                         ::testing::Values(Filter{1, 0, true}, Filter{1, 1, true},
                                           Filter{1, 2, true}, Filter{1, 5, true},
                                           Filter{2, 0, true}, Filter{2, 1, false},
                                           Filter{2, 2, false}, Filter{3, 0, false},
                                           Filter{3, 1, true}, Filter{3, 2, true},
                                           Filter{3, 3, false}));

TEST_F(ManagerTest, LongTextIsCutAndMarked) {
    auto m = manager({{"cdm", cdm()}});  // MaxLogLength 300
    const ClientKey c = m->newClientKey();
    ASSERT_TRUE(m->initLog(c, "cdm", "dev"));
    const std::string text(400, 'a');
    // 400 characters of raw text keep their first 300, and the marker takes the place of the
    // line's CRLF.
    ASSERT_TRUE(m->logText(c, text, 1, 0, true));
    // A text of exactly 300 characters is at the limit and is not cut.
    ASSERT_TRUE(m->logText(c, std::string(300, 'b'), 1, 0, true));
    m.reset();
    EXPECT_EQ(readFile(host(kCdmFile)),
              std::string(300, 'a') + "## TRUNCATION\r\n" + std::string(300, 'b') + "\r\n");
}

TEST_F(ManagerTest, LongBinaryIsCutAndMarkedAfterTheDump) {
    LogSectionConfig s = cdm();
    // 320 bytes is exactly 20 dump lines of 16 bytes, so of the 400 bytes the last 80 are dropped.
    s.maxLogLength = 320;
    auto m = manager({{"cdm", s}});
    const ClientKey c = m->newClientKey();
    ASSERT_TRUE(m->initLog(c, "cdm", "dev"));
    const auto data = bytes(400);
    ASSERT_TRUE(m->logBinary(c, data, 1, 0, false));
    m.reset();
    const std::string content = readFile(host(kCdmFile));
    const std::string header = "2011-05-06  10:00:00  dev  INFO     \r\n";
    // The expected size is the header, 20 lines of 83 bytes, and the 14-byte marker "##
    // TRUNCATION\n". This marker ends in LF alone, unlike the text marker's CRLF.
    ASSERT_EQ(content.size(), header.size() + 20 * 83 + 14);
    EXPECT_EQ(content.substr(0, header.size()), header);
    // The last dump line starts at byte 19 × 16 = 304, which is offset 130h.
    EXPECT_EQ(content.substr(header.size() + 19 * 83, 12), "00000130h:  ");
    EXPECT_EQ(content.substr(content.size() - 14), "## TRUNCATION\n");
}

TEST_F(ManagerTest, FurtherFilesReceiveACopyOfEveryRecord) {
    LogSectionConfig s = cdm();
    // Each further file gets its own dated name from its own stem, as the expected paths below
    // show.
    s.fileName1 = "d:\\copy\\one.txt";
    s.fileName2 = "d:\\copy\\two.txt";
    auto m = manager({{"cdm", s}});
    const ClientKey c = m->newClientKey();
    ASSERT_TRUE(m->initLog(c, "cdm", "dev"));
    ASSERT_TRUE(m->logText(c, "everywhere", 2, 0, false));
    const std::string line = "2011-05-06  10:00:00  dev  WARNING  everywhere\r\n";
    for (const char* f :
         {kCdmFile, "d:\\copy\\one2011-05-06_001.txt", "d:\\copy\\two2011-05-06_001.txt"})
        EXPECT_TRUE(kova::testsupport::waitUntil([&] { return readFile(host(f)) == line; })) << f;
    ASSERT_TRUE(m->closeLog(c));
    // Once the section's last client closes, the writers of the copies end as well.
    EXPECT_EQ(m->writerOf("d:\\copy\\one.txt"), nullptr);
}

TEST_F(ManagerTest, DebugModeWritesEveryRecordAtOnce) {
    LogSectionConfig s = cdm();
    s.debugMode = true;
    auto m = manager({{"cdm", s}});
    const ClientKey c = m->newClientKey();
    ASSERT_TRUE(m->initLog(c, "cdm", "dev"));
    // The fourth argument is nonzero, which in WriteAll below leaves a record queued. In debug
    // mode the record must still reach the file without writeAll or close.
    ASSERT_TRUE(m->logText(c, "urgent anyway", 1, 42, false));
    EXPECT_TRUE(waitForText(kCdmFile, "urgent anyway"));
}

TEST_F(ManagerTest, WriteAllWritesQueuedRecordsOfEveryWriter) {
    LogSectionConfig other = section("d:\\log\\idc.txt");
    auto m = manager({{"cdm", cdm()}, {"idc", other}});
    const ClientKey a = m->newClientKey();
    const ClientKey b = m->newClientKey();
    ASSERT_TRUE(m->initLog(a, "cdm", "dev"));
    ASSERT_TRUE(m->initLog(b, "idc", "dev"));
    ASSERT_TRUE(m->logText(a, "queued a", 1, 1, false));
    ASSERT_TRUE(m->logText(b, "queued b", 1, 1, false));
    // The nonzero fourth argument left exactly one record waiting in cdm's writer.
    EXPECT_EQ(m->writerOf("d:\\log\\cdm.txt")->queuedCount(), 1u);
    // writeAll writes the queues of both writers, one writer per file.
    m->writeAll();
    EXPECT_TRUE(waitForText(kCdmFile, "queued a"));
    EXPECT_TRUE(waitForText("d:\\log\\idc2011-05-06_001.txt", "queued b"));
}

TEST_F(ManagerTest, CloseLogWritesTheQueueAndEndsWritersWithoutClients) {
    auto m = manager({{"cdm", cdm()}});
    const ClientKey a = m->newClientKey();
    const ClientKey b = m->newClientKey();
    ASSERT_TRUE(m->initLog(a, "cdm", "dev"));
    ASSERT_TRUE(m->initLog(b, "cdm", "dev"));
    ASSERT_TRUE(m->logText(a, "from a", 1, 1, false));
    // Closing a writes the record it left queued. The writer survives because b still uses the
    // same file.
    ASSERT_TRUE(m->closeLog(a));
    EXPECT_TRUE(waitForText(kCdmFile, "from a"));
    EXPECT_NE(m->writerOf("d:\\log\\cdm.txt"), nullptr);
    ASSERT_TRUE(m->logText(b, "from b", 1, 1, false));
    ASSERT_TRUE(m->closeLog(b));
    // Closing the last client of a file removes its writer at once, even though that writer's last
    // write may still be running.
    EXPECT_EQ(m->writerOf("d:\\log\\cdm.txt"), nullptr);
    EXPECT_TRUE(waitForText(kCdmFile, "from b"));  // the ended writer writes in the background
    // A closed key is refused by closeLog and logText just like a key that was never registered.
    EXPECT_FALSE(m->closeLog(b));
    EXPECT_FALSE(m->logText(b, "closed", 1, 0, false));
    EXPECT_EQ(m->registrationCount(), 0);
}

// Records are routed under a lock that logging threads share: clients logging from several
// threads while others register and close (ending and starting writers) lose no record and get
// no record of another's.
TEST_F(ManagerTest, ConcurrentLoggingClosingAndRegisteringLoseNothing) {
    LogSectionConfig s = cdm();
    s.fileName1 = "d:\\copy\\one.txt";
    // The copy file makes the same count checkable for records routed to further files under
    // contention.
    auto m = manager({{"cdm", s}, {"idc", section("d:\\log\\idc.txt")}});
    constexpr int kThreads = 4;
    constexpr int kRecords = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const ClientKey c = m->newClientKey();
            EXPECT_TRUE(m->initLog(c, "cdm", "t" + std::to_string(t)));
            for (int i = 0; i < kRecords; ++i) EXPECT_TRUE(m->logText(c, "r", 1, 1, false));
            EXPECT_TRUE(m->closeLog(c));
        });
    // Meanwhile a client of another file comes and goes: its writer starts and ends each time.
    threads.emplace_back([&] {
        // Twenty cycles, each one starting and ending the idc writer while the cdm threads are
        // logging.
        for (int i = 0; i < 20; ++i) {
            const ClientKey c = m->newClientKey();
            EXPECT_TRUE(m->initLog(c, "idc", "passing"));
            EXPECT_TRUE(m->logText(c, "p", 1, 1, false));
            EXPECT_TRUE(m->closeLog(c));
        }
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(m->registrationCount(), 0);
    for (const char* f : {kCdmFile, "d:\\copy\\one2011-05-06_001.txt"}) {
        const std::string text = readFile(host(f));
        for (int t = 0; t < kThreads; ++t) {
            // The pattern includes time and device, so a line counted for one thread cannot belong
            // to another.
            const std::string line = "10:00:00  t" + std::to_string(t) + "  INFO     r\r\n";
            std::size_t count = 0;
            // Searching again from at + 1 counts every occurrence once.
            for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
                ++count;
            // Each thread's 300 records must appear exactly 300 times, in the main file and in the
            // copy alike.
            EXPECT_EQ(count, static_cast<std::size_t>(kRecords)) << f << " t" << t;
        }
    }
    const std::string passing = readFile(host("d:\\log\\idc2011-05-06_001.txt"));
    // Each restarted idc writer appended to the same dated file: one line per cycle, 20 in all.
    EXPECT_EQ(std::count(passing.begin(), passing.end(), '\n'), 20);
}

TEST_F(ManagerTest, UnregisteredClientsAreRefused) {
    auto m = manager({{"cdm", cdm()}});
    const ClientKey c = m->newClientKey();
    // A fresh key that never called initLog is refused by logText, logBinary and closeLog alike.
    EXPECT_FALSE(m->logText(c, "x", 1, 0, false));
    EXPECT_FALSE(m->logBinary(c, bytes(4), 1, 0, false));
    EXPECT_FALSE(m->closeLog(c));
}

TEST_F(ManagerTest, SectionsSharingAFileShareTheFirstSectionsWriter) {
    LogSectionConfig first = cdm();
    first.logTraceLevel = kTraceErrorsOnly;
    LogSectionConfig second = cdm();
    second.logTraceLevel = kTraceAll;
    // Both sections name d:\log\cdm.txt, so they share one writer.
    auto m = manager({{"first", first}, {"second", second}});
    const ClientKey a = m->newClientKey();
    const ClientKey b = m->newClientKey();
    ASSERT_TRUE(m->initLog(a, "first", "a"));
    ASSERT_TRUE(m->initLog(b, "second", "b"));
    // The shared writer keeps the configuration of "first", the section registered first,
    // including its errors-only level.
    EXPECT_EQ(m->writerOf("d:\\log\\cdm.txt")->config().logTraceLevel, kTraceErrorsOnly);
    ASSERT_TRUE(m->logText(b, "info from b", 1, 0, false));
    ASSERT_TRUE(m->logText(b, "error from b", 0, 0, false));
    m.reset();
    const std::string content = readFile(host(kCdmFile));
    // b's priority-1 record is dropped by the writer's level, despite kTraceAll in b's own
    // section. Its priority-0 record passes.
    EXPECT_EQ(content.find("info from b"), std::string::npos);
    EXPECT_NE(content.find("  b  ERROR    error from b"), std::string::npos);
}

// A client that closes while another process holds the file's mutex gets its answer at once;
// its writer writes the last batch in the background as soon as the mutex is free.
TEST_F(ManagerTest, ClosingDoesNotWaitForTheFileMutex) {
    auto m = std::make_unique<LogManager>(LogConfig({}, {{"cdm", cdm()}}), context(600000, 3000));
    const ClientKey c = m->newClientKey();
    ASSERT_TRUE(m->initLog(c, "cdm", "cdm"));
    ASSERT_TRUE(m->logText(c, "the last record", 1, 1, false));
    // Takes the named mutex that the writers derive from this file's path, as another process
    // would.
    kova::sync::Mutex held = kova::sync::Mutex::create(false, fileMutexName("d:\\log\\cdm.txt"));
    // A zero timeout succeeds at once because nobody else holds the mutex yet.
    ASSERT_EQ(kova::sync::waitForSingle(held, 0), kova::sync::kWaitObject0);
    // closeLog answers true even while the file's mutex is held by someone else.
    ASSERT_TRUE(m->closeLog(c));
    // Back while the mutex is still held here: nothing written, nothing given up yet.
    EXPECT_EQ(diagnostics(), "");
    // The ended writer is still waiting for the mutex, so not even the dated file exists yet.
    EXPECT_FALSE(std::filesystem::exists(host(kCdmFile)));
    held.release();
    // Releasing the mutex lets the background write finish.
    EXPECT_TRUE(waitForText(kCdmFile, "  cdm  INFO     the last record\r\n"));
    m.reset();
    // Ending the manager afterwards produces no diagnostic.
    EXPECT_EQ(diagnostics(), "");
}

// Records queued for a file beyond the bound are refused (the client gets a failure), with one
// diagnostic line when the queue fills and one with the count once it is written again.
TEST_F(ManagerTest, AFullQueueRefusesRecordsUntilItIsWritten) {
    WriterContext small = context();
    // Bounds the bytes queued per file, so a few thousand bytes of records are enough to fill the
    // queue.
    small.maxQueuedBytes = 4096;
    auto m = std::make_unique<LogManager>(LogConfig({}, {{"cdm", cdm()}}), small);
    const ClientKey c = m->newClientKey();
    ASSERT_TRUE(m->initLog(c, "cdm", "cdm"));
    int accepted = 0;
    // Each record is queued (nonzero fourth argument). The loop stops at the first refusal, so
    // accepted counts the records that got in.
    while (accepted < 1000 && m->logText(c, "record " + std::to_string(accepted), 1, 1, false))
        ++accepted;
    EXPECT_GT(accepted, 1);
    // Both bounds together show that the queue filled somewhere between the first and the
    // thousandth record.
    EXPECT_LT(accepted, 1000);
    EXPECT_FALSE(m->logText(c, "refused too", 1, 1, false));
    const std::string full = diagnostics();
    EXPECT_NE(full.find("queue of d:\\log\\cdm.txt full ("), std::string::npos) << full;
    // Two refusals (the loop's last call and "refused too") still give just one diagnostic line.
    EXPECT_EQ(testing::crlfLines(full).size(), 1u) << full;

    m->writeAll();
    const std::string last = "  cdm  INFO     record " + std::to_string(accepted - 1) + "\r\n";
    EXPECT_TRUE(waitForText(kCdmFile, last));
    // The count of 2 is the record that ended the loop plus "refused too".
    EXPECT_TRUE(
        waitForDiagnostic("2 records refused while the queue of d:\\log\\cdm.txt was full"));
    // Once the queue has been written, records are accepted again.
    EXPECT_TRUE(m->logText(c, "accepted again", 0, 0, false));
    EXPECT_TRUE(waitForText(kCdmFile, "accepted again"));
    const std::string file = readFile(host(kCdmFile));
    // Neither refused record reached the file.
    EXPECT_EQ(file.find("refused"), std::string::npos);
}

}  // namespace
}  // namespace annalist
