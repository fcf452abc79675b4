// Forwarding to the system journal: the fields of every record kind as they arrive on a journal
// socket the test binds (the native protocol read by the test's own code), once per record
// however many files it goes to, nothing lost and one diagnostic line when the journal is gone,
// a journal that does not read never holding a client back; and, where a journal runs, records
// read back with journalctl.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <random>
#include <string>

#include "JournalForwarder.h"
#include "JournalStub.h"
#include "LogManager.h"
#include "WriterFixture.h"

namespace annalist {
namespace {

using testing::DatagramJournal;
using testing::host;
using testing::JournalEntry;
using testing::JournalSocketStub;
using testing::readFile;

constexpr char kCdmFile[] = "d:\\log\\cdm2011-05-06_001.txt";

class JournalTest : public testing::WriterFixture {
  protected:
    std::filesystem::path socketPath() const { return root() / "journal.socket"; }
    std::shared_ptr<JournalForwarder> forwarder(std::unique_ptr<JournalTransport> transport,
                                                std::size_t maxQueued = kJournalMaxQueued) {
        return std::make_shared<JournalForwarder>(std::move(transport), diag_, maxQueued);
    }
    std::unique_ptr<LogManager> manager(std::shared_ptr<JournalForwarder> journal,
                                        LogSectionConfig cdm = section("d:\\log\\cdm.txt")) {
        return std::make_unique<LogManager>(LogConfig({}, {{"cdm", std::move(cdm)}}), context(),
                                            std::move(journal));
    }
    static std::size_t count(const std::string& text, const std::string& needle) {
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }
};

TEST_F(JournalTest, EveryRecordKindArrivesOnceWithItsFields) {
    JournalSocketStub journal(socketPath());
    LogSectionConfig cdm = section("d:\\log\\cdm.txt");
    cdm.fileName1 = "d:\\log\\copy.txt";  // two files, one journal entry
    cdm.logTraceLevel = kTraceErrorsOnly;
    auto m = manager(forwarder(std::make_unique<DatagramJournal>(socketPath())), cdm);
    const ClientKey c = m->newClientKey();
    ASSERT_TRUE(m->initLog(c, "CDM", "Deposit"));
    const std::vector<std::uint8_t> bytes = {'H', 'i', 0x00, 0xFF};
    ASSERT_TRUE(m->logText(c, "filtered out: not an error", 1, 1, false));
    ASSERT_TRUE(m->logText(c, "door opened\nand closed", 0, 7, false));
    ASSERT_TRUE(m->logBinary(c, bytes, 0, 0, false));
    ASSERT_TRUE(m->logText(c, "raw line", 0, 3, true));

    struct Expected {
        std::string message;
        std::string catalogue;
    };
    const std::string dump = "00000000h:  48 69 00 FF " + std::string(12, ' ') + "  " +
                             std::string(24, ' ') + "   Hi.." + std::string(12, ' ');
    const Expected expected[] = {{"door opened\nand closed", "7"}, {dump, "0"}, {"raw line", "3"}};
    for (const Expected& e : expected) {
        const auto entry = journal.next();
        ASSERT_TRUE(entry) << "no entry for " << e.message;
        const JournalEntry want = {{"MESSAGE", e.message},
                                   {"PRIORITY", "3"},
                                   {"SYSLOG_IDENTIFIER", "annalist"},
                                   {"ANNALIST_DEVICE", "deposit"},
                                   {"ANNALIST_LEVEL", "ERROR"},
                                   {"ANNALIST_SECTION", "cdm"},
                                   {"ANNALIST_CATALOGUE", e.catalogue}};
        EXPECT_EQ(*entry, want);
    }
    EXPECT_FALSE(journal.next(std::chrono::milliseconds(200))) << "a copy or a filtered record";
    m->writeAll();
    EXPECT_TRUE(waitForText(kCdmFile, "raw line"));
}

TEST_F(JournalTest, PrioritiesMapToSyslogLevels) {
    JournalSocketStub journal(socketPath());
    auto m = manager(forwarder(std::make_unique<DatagramJournal>(socketPath())));
    const ClientKey c = m->newClientKey();
    ASSERT_TRUE(m->initLog(c, "cdm", "cdm"));
    const std::tuple<int, const char*, const char*> cases[] = {
        {0, "3", "ERROR"}, {1, "6", "INFO"}, {2, "4", "WARNING"}, {9, "6", "INFO"}};
    for (const auto& [priority, syslog, level] : cases) {
        ASSERT_TRUE(m->logText(c, "p", priority, 1, false));
        const auto entry = journal.next();
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->at("PRIORITY"), syslog) << priority;
        EXPECT_EQ(entry->at("ANNALIST_LEVEL"), level) << priority;
    }
}

// No journal at first: every record is in the file, the failure is one diagnostic line, not
// one per record; once the journal is there, records reach it and the gap is reported.
TEST_F(JournalTest, AMissingJournalLosesNothingAndIsReportedOnce) {
    auto journal = forwarder(std::make_unique<DatagramJournal>(socketPath()));
    auto m = manager(journal);
    const ClientKey c = m->newClientKey();
    ASSERT_TRUE(m->initLog(c, "cdm", "cdm"));
    constexpr int kRecords = 50;
    for (int i = 0; i < kRecords; ++i)
        ASSERT_TRUE(m->logText(c, "record " + std::to_string(i), 1, 1, false));
    m->writeAll();
    ASSERT_TRUE(waitForText(kCdmFile, "record " + std::to_string(kRecords - 1)));
    EXPECT_EQ(count(readFile(host(kCdmFile)), "record "), static_cast<std::size_t>(kRecords));
    ASSERT_TRUE(kova::testsupport::waitUntil(
        [&] { return journal->counts().failed == static_cast<std::uint64_t>(kRecords); }));
    EXPECT_EQ(count(diagnostics(), "journal forwarding failed: "), 1u) << diagnostics();

    JournalSocketStub stub(socketPath());
    ASSERT_TRUE(m->logText(c, "journal back", 1, 1, false));
    const auto entry = stub.next();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->at("MESSAGE"), "journal back");
    EXPECT_TRUE(waitForDiagnostic("journal forwarding works again: 50 records were not forwarded"))
        << diagnostics();
    EXPECT_EQ(journal->counts().sent, 1u);
}

// A journal that takes nothing: client calls return at once, the files get every record, what
// does not fit the forwarder's queue is counted and reported once, and the end of the server
// does not wait for the journal longer than it is given.
TEST_F(JournalTest, AJournalThatDoesNotReadNeverHoldsClientsBack) {
    auto gated = std::make_unique<testing::GatedJournal>();
    testing::GatedJournal* gate = gated.get();
    constexpr std::size_t kQueued = 5;
    auto journal = forwarder(std::move(gated), kQueued);
    auto m = manager(journal);
    const ClientKey c = m->newClientKey();
    ASSERT_TRUE(m->initLog(c, "cdm", "cdm"));
    ASSERT_TRUE(m->logText(c, "first", 1, 1, false));
    ASSERT_TRUE(gate->waitForSender());  // the thread is stuck in the journal
    constexpr int kMore = 40;
    for (int i = 0; i < kMore; ++i)
        ASSERT_TRUE(m->logText(c, "more " + std::to_string(i), 1, 1, false));
    m->writeAll();
    ASSERT_TRUE(waitForText(kCdmFile, "more " + std::to_string(kMore - 1)));
    EXPECT_EQ(journal->counts().dropped, kMore - kQueued);

    gate->open();
    ASSERT_TRUE(
        kova::testsupport::waitUntil([&] { return journal->counts().sent == 1 + kQueued; }));
    ASSERT_TRUE(m->logText(c, "after", 1, 1, false));  // takes the report along
    EXPECT_TRUE(waitForDiagnostic("35 records not forwarded to the journal: its queue was full"))
        << diagnostics();
    journal->finish(kJournalFinishMs);
    EXPECT_EQ(journal->counts().sent, 2 + kQueued);
}

// A send that throws (no memory for the entry) is a failed send: the thread goes on.
TEST_F(JournalTest, ASendThatThrowsIsCountedAsFailed) {
    struct Throwing final : JournalTransport {
        int send(const JournalFields&) override { throw std::bad_alloc(); }
    };
    auto journal = forwarder(std::make_unique<Throwing>());
    for (int i = 0; i < 3; ++i) journal->forward(text("x"), "cdm");
    ASSERT_TRUE(kova::testsupport::waitUntil([&] { return journal->counts().failed == 3u; }));
    journal->finish(kJournalFinishMs);
    EXPECT_EQ(count(diagnostics(), "journal forwarding failed: "), 1u) << diagnostics();
    EXPECT_EQ(count(diagnostics(), "journal forwarding ended: 3 records were not forwarded"), 1u)
        << diagnostics();
}

TEST_F(JournalTest, FinishLeavesAJournalThatNeverAnswersBehind) {
    auto gated = std::make_unique<testing::GatedJournal>();
    testing::GatedJournal* gate = gated.get();
    auto journal = forwarder(std::move(gated));
    LogRecord r = text("stuck");
    journal->forward(r, "cdm");
    ASSERT_TRUE(gate->waitForSender());
    journal->finish(50);  // returns although the send never ends
    journal->forward(r, "cdm");
    EXPECT_EQ(journal->counts().dropped, 1u);
    gate->open();  // lets the left thread end before the test's process does
}

// Where a journal runs, the entry is read back with journalctl by its own device name. Where
// none does (a container), the send says so: libsystemd alone would report success.
TEST_F(JournalTest, TheSystemJournalTakesTheRecordOrSaysItIsMissing) {
    if (::access("/run/systemd/journal/socket", F_OK) != 0) {
        EXPECT_EQ(systemJournal()->send({"MESSAGE=nobody reads this"}), ENOENT);
        return;
    }
    if (std::system("journalctl --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "a journal runs, but there is no journalctl to read it back";
    const std::string device = "journaltest" + std::to_string(::getpid()) + "x" +
                               std::to_string(std::random_device{}() % 1000000);
    auto journal = forwarder(systemJournal());
    LogRecord r = text("read back through journalctl", 4, device);
    journal->forward(r, "cdm");
    journal->finish(kJournalFinishMs);
    ASSERT_EQ(journal->counts().sent, 1u) << diagnostics();
    const std::string command = "journalctl --no-pager -o export ANNALIST_DEVICE=" + device;
    std::string out;
    ASSERT_TRUE(kova::testsupport::waitUntil([&] {
        out.clear();
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
            ::pclose(p);
        }
        return out.find("MESSAGE=read back through journalctl") != std::string::npos;
    })) << out;
    EXPECT_NE(out.find("SYSLOG_IDENTIFIER=annalist"), std::string::npos) << out;
    EXPECT_NE(out.find("ANNALIST_SECTION=cdm"), std::string::npos) << out;
    EXPECT_NE(out.find("ANNALIST_CATALOGUE=4"), std::string::npos) << out;
    EXPECT_NE(out.find("PRIORITY=6"), std::string::npos) << out;
}

}  // namespace
}  // namespace annalist
