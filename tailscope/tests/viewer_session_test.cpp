// The window's rules without a window: history depth and its bound, row numbers that keep rising,
// records while paused, clear display, the filter types, file mode and back to real time, and
// find stepping through matches.
#include <gtest/gtest.h>

#include "TailscopeTesting.h"
#include "tailscope/FindState.h"
#include "tailscope/ViewerSession.h"

namespace tailscope {
namespace {

// Every test record shares the same date and time, so only level, device and message vary.
LiveLogRecord rec(const std::string& level, const std::string& device, const std::string& message) {
    return makeLiveRecord(level, "2011-05-06", "10:20:30", device, message);
}

Filter filterOf(int type, const char* condition) {
    Filter f;
    f.type = type;
    f.setCondition(condition);
    return f;
}

// The message is copied into a std::string so the comparison does not depend on the session's
// storage.
std::string messageAt(const ViewerSession& s, std::size_t i) {
    return std::string(s.row(i).texts.message);
}

// With a depth of 100, the 101st record pushes out the row numbered 1. The numbers keep rising:
// row 0 becomes number 2 and row 99 number 101.
TEST(ViewerSession, HistoryDepthKeepsTheNewestRowsWithTheirNumbers) {
    ViewerSession s;
    s.setHistoryDepth(100);
    for (int i = 1; i <= 100; ++i) ASSERT_TRUE(s.receive(rec("INFO", "cdm", std::to_string(i))));
    ASSERT_EQ(s.rowCount(), 100u);
    EXPECT_EQ(s.row(0).number, 1u);
    s.receive(rec("INFO", "cdm", "101"));
    ASSERT_EQ(s.rowCount(), 100u);
    EXPECT_EQ(s.row(0).number, 2u);
    EXPECT_EQ(messageAt(s, 0), "2");
    EXPECT_EQ(s.row(99).number, 101u);
}

// Out-of-range depths fall back to the bound. For example, 0, 9999 and -3 all give 5000, while 20
// stays 20.
TEST(ViewerSession, DepthIsBoundedAndAChangeDropsTheRowsWithTheNextRecord) {
    const struct {
        int entered, maxSize, stored;
    } cases[] = {
        {0, 5000, 5000}, {20, 5000, 20}, {5000, 5000, 5000}, {9999, 5000, 5000}, {-3, 5000, 5000}};
    for (const auto& c : cases)
        EXPECT_EQ(ViewerSession::boundDepth(c.entered, c.maxSize), c.stored);

    ViewerSession s;
    s.setMaxSize(0);  // a missing bound is the fixed limit of 5000
    EXPECT_EQ(s.maxSize(), ViewerSession::kDefaultMaxSize);
    s.receive(rec("INFO", "a", "old"));
    // The new depth does not drop rows at once; the next record replaces them, and its number
    // starts again at 1.
    EXPECT_TRUE(s.setHistoryDepth(10));
    EXPECT_EQ(s.rowCount(), 1u);  // shown until the next record arrives
    s.receive(rec("INFO", "a", "new"));
    ASSERT_EQ(s.rowCount(), 1u);
    EXPECT_EQ(messageAt(s, 0), "new");
    EXPECT_EQ(s.row(0).number, 1u);
}

// A record that arrives while stopped is refused (receive returns false) and is not shown after
// receiving resumes.
TEST(ViewerSession, RecordsWhilePausedAreNeverShown) {
    ViewerSession s;
    s.receive(rec("INFO", "a", "before"));
    s.stopReceiving();
    EXPECT_FALSE(s.receive(rec("INFO", "a", "while paused")));
    s.realTimeAccept();
    EXPECT_TRUE(s.receiving());
    s.receive(rec("INFO", "a", "after"));
    ASSERT_EQ(s.rowCount(), 2u);
    EXPECT_EQ(messageAt(s, 0), "before");
    EXPECT_EQ(messageAt(s, 1), "after");
}

// After clearDisplay, the next record is numbered 1 again.
TEST(ViewerSession, ClearDisplayRestartsTheNumbers) {
    ViewerSession s;
    s.receive(rec("INFO", "a", "1"));
    s.receive(rec("INFO", "a", "2"));
    s.clearDisplay();
    EXPECT_EQ(s.rowCount(), 0u);
    s.receive(rec("INFO", "a", "3"));
    EXPECT_EQ(s.row(0).number, 1u);
}

// A 2000-character message is stored as its first 1024 characters.
TEST(ViewerSession, LongMessagesAreCutToTheField) {
    ViewerSession s;
    s.receive(rec("INFO", "a", std::string(2000, 'm')));
    EXPECT_EQ(messageAt(s, 0).size(), 1024u);
}

// Type 0 passes everything, and "*" passes any value. Type 1 compares the level and type 2 the
// whole device name, both ignoring case, so "cdm2" fails. Type 3 passes nothing.
TEST(Filter, TypesWithCaseInsensitiveMatch) {
    const struct {
        int type;
        const char* condition;
        const char* level;
        const char* device;
        bool passes;
    } cases[] = {
        {0, "cdm", "INFO", "pin", true},     // no filter
        {1, "*", "INFO", "pin", true},       // "*" lets everything through
        {1, "error", "ERROR", "cdm", true},  // level word
        {1, "ERROR", "Error", "cdm", true},
        {1, "ERROR", "INFO", "cdm", false},
        {2, "cdm", "INFO", "cdm", true},  // device name
        {2, "cdm", "INFO", "CDM", true},
        {2, "cdm", "INFO", "Cdm", true},
        {2, "cdm", "INFO", "cdm2", false},
        {3, "cdm", "INFO", "cdm", false},  // any higher type shows nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.condition + " " + c.level + " " + c.device);
        EXPECT_EQ(filterOf(c.type, c.condition).passes(c.level, c.device), c.passes);
    }
    Filter f;
    f.setCondition(std::string(40, 'x'));
    // The condition keeps at most 19 characters.
    EXPECT_EQ(f.condition.size(), 19u);
}

// A record that the filter drops does not use up a number, so the first kept record is number 1.
TEST(ViewerSession, FilteredRecordsAreDroppedAndNotCounted) {
    ViewerSession s;
    s.setFilter(filterOf(2, "cdm"));
    s.receive(rec("INFO", "pin", "dropped"));
    s.receive(rec("INFO", "CDM", "kept"));
    ASSERT_EQ(s.rowCount(), 1u);
    EXPECT_EQ(s.row(0).number, 1u);
}

// Builds a file block over in-memory text, recording each line's starting offset before appending
// that line.
std::unique_ptr<FileRecordBlock> block(
    std::initializer_list<std::pair<const char*, const char*>> devMsg) {
    auto text = std::make_shared<MemoryText>(4096);
    auto b = std::make_unique<FileRecordBlock>(text, 0);
    for (const auto& [dev, msg] : devMsg) {
        b->add(text->size());
        text->append(testing::logLine(dev, "INFO", msg));
    }
    return b;
}

// In file mode the live ERROR filter does not apply and there is no history limit, so all three
// records show, numbered 1 to 3.
TEST(ViewerSession, FileModeShowsEveryRecordAndRealTimeRestoresTheLiveFilter) {
    ViewerSession s;
    s.setFilter(filterOf(1, "ERROR"));
    s.receive(rec("ERROR", "a", "live"));

    s.beginFile("cdm.txt");
    EXPECT_TRUE(s.fileMode());
    EXPECT_FALSE(s.receiving());
    EXPECT_EQ(s.rowCount(), 0u);
    EXPECT_EQ(s.titleText(), "cdm.txt");
    s.addFileBlock(block({{"cdm", "1"}, {"pin", "2"}}));
    s.addFileBlock(block({{"CDM", "3"}}));
    ASSERT_EQ(s.rowCount(), 3u);  // no filter in file mode, no history limit
    EXPECT_EQ(s.row(2).number, 3u);
    EXPECT_EQ(messageAt(s, 2), "3");
    EXPECT_FALSE(s.receive(rec("ERROR", "a", "ignored in file mode")));

    // A filter set in file mode re-filters the loaded records: the device "cdm" matches "cdm" and
    // "CDM", giving rows "1" and "3" renumbered 1 and 2. Later blocks pass through the same
    // filter, while the live filter stays type 1.
    s.setFilter(filterOf(2, "cdm"));  // the file is shown again through the new filter
    ASSERT_EQ(s.rowCount(), 2u);
    EXPECT_EQ(messageAt(s, 1), "3");
    EXPECT_EQ(s.row(1).number, 2u);
    s.addFileBlock(block({{"pin", "4"}, {"cdm", "5"}}));
    ASSERT_EQ(s.rowCount(), 3u);
    EXPECT_EQ(s.liveFilter().type, 1);

    // Returning to real time empties the rows, forgets the file records, and makes the live ERROR
    // filter current again.
    s.realTimeAccept();
    EXPECT_FALSE(s.fileMode());
    EXPECT_TRUE(s.receiving());
    EXPECT_EQ(s.rowCount(), 0u);
    EXPECT_EQ(s.titleText(), "Tailscope for Windows");
    EXPECT_EQ(s.filter().type, 1);
    EXPECT_EQ(s.filter().condition, "ERROR");
    EXPECT_EQ(s.fileRecordCount(), 0u);
}

// findNext gives the index of the next matching row. After the last match it keeps giving nullopt
// until the search text changes or reset is called.
TEST(FindState, StepsThroughMatchesThenReportsNotFoundUntilTheTextChanges) {
    ViewerSession s;
    for (const char* m : {"alpha one", "beta", "alpha two", "gamma"})
        s.receive(rec("INFO", "a", m));
    FindState find;
    // Rows gives the search the row count and, for each index, the row's number and message.
    auto rows = [&] {
        return FindState::Rows{s.rowCount(), [&](std::size_t i) { return s.row(i).number; },
                               [&](std::size_t i) { return s.row(i).texts.message; }};
    };
    EXPECT_EQ(find.findNext("alpha", rows()), 0u);
    EXPECT_EQ(find.findNext("alpha", rows()), 2u);
    EXPECT_EQ(find.findNext("alpha", rows()), std::nullopt);
    EXPECT_EQ(find.findNext("alpha", rows()), std::nullopt);  // stays not found
    EXPECT_EQ(find.findNext("ALPHA", rows()), std::nullopt);  // case-sensitive
    EXPECT_EQ(find.findNext("gamma", rows()), 3u);            // a new text starts over
    EXPECT_EQ(find.findNext("", rows()), std::nullopt);
    find.reset();
    EXPECT_EQ(find.findNext("alpha", rows()), 0u);
    // A row that left the list is passed over: the search goes on after the row found last.
    ViewerSession three;
    three.setHistoryDepth(3);
    for (const char* m : {"alpha one", "beta", "alpha two"}) three.receive(rec("INFO", "a", m));
    FindState again;
    auto rows3 = [&] {
        return FindState::Rows{three.rowCount(), [&](std::size_t i) { return three.row(i).number; },
                               [&](std::size_t i) { return three.row(i).texts.message; }};
    };
    EXPECT_EQ(again.findNext("alpha", rows3()), 0u);
    // With depth 3, the new record pushes out "alpha one" (number 1). The search continues after
    // the number found last, so it finds "alpha two", now at index 1.
    three.receive(rec("INFO", "a", "alpha three"));  // "alpha one" leaves the list
    EXPECT_EQ(again.findNext("alpha", rows3()), 1u);
    EXPECT_EQ(messageAt(three, 1), "alpha two");
    EXPECT_EQ(again.findNext("alpha", rows3()), 2u);
}

}  // namespace
}  // namespace tailscope
