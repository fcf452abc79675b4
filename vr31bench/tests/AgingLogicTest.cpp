// Page 3's plain parts: the log line byte for byte, file names, the daily files on an injected
// clock, the script's step table and editing, and the counters in [TIRECOUNT].
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "AgingFakeClock.h"
#include "kova/profile.h"
#include "kova/testsupport/TempRoot.h"
#include "vr31bench/AgingCounters.h"
#include "vr31bench/AgingLog.h"
#include "vr31bench/AgingScript.h"
#include "vr31bench/LangManager.h"

namespace {

using namespace vr31bench;
namespace fs = std::filesystem;
using AgingLogicTest = kova::testsupport::RootedTest;
using vr31bench::testing::CFakeClock;
using vr31bench::testing::localTime;

// Reads the file in binary so the CR LF line ends survive for the exact comparisons.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AgingLogTest, LineLayoutByteForByte) {
    const std::tm at = localTime(2026, 3, 7, 9, 5, 2);
    tReturnData ret{};
    ret.cStatus = 's';
    ret.uiErrorCode = 0x3000;
    ret.usSensor = 0x1280;
    ret.usMacState = 0x0003;
    ret.uiUseTime = 35;
    ret.ucData[0] = 0xAB;
    ret.ucData[1] = 0x01;
    ret.uiDataLen = 2;
    // The count is right-aligned in four places, and the status byte leads the code in four hex
    // digits. Sensor and state words print low byte first, so 0x1280 shows as 8012, and reply data
    // prints as lower-case hex.
    EXPECT_EQ(agingLogLine(7, at, '0', ret, "1.MMotorCW"),
              "   7,   2026-03-07,09:05:02,\t\t0,   s3000,   8012,   0300,   35ms,   "
              "1.MMotorCW,   ab01\r\n");
    // The step text is written for command '0' only.
    EXPECT_EQ(agingLogLine(12345, at, 'T', ret, "Init"),
              "12345,   2026-03-07,09:05:02,\t\tT,   s3000,   8012,   0300,   35ms,   ,   "
              "ab01\r\n");
    // A command without a reply has no status byte; the line stays text.
    tReturnData none{};
    // With iResult 1 and a zeroed reply, the status is '-' and every field is zero.
    none.iResult = 1;
    EXPECT_EQ(agingLogLine(1, at, '4', none, "C.PolePUSH"),
              "   1,   2026-03-07,09:05:02,\t\t4,   -0000,   0000,   0000,   0ms,   ,   \r\n");
    // A line never passes its limit, whatever the reply holds.
    ret.uiDataLen = sizeof ret.ucData;
    // A reply buffer filled to its full size plus an 8000-character step text must still give a
    // line within kAgingLineMax that ends in CR LF.
    const std::string longLine = agingLogLine(1, at, '0', ret, std::string(8000, 'x'));
    EXPECT_LE(longLine.size(), kAgingLineMax);
    EXPECT_EQ(longLine.substr(longLine.size() - 2), "\r\n");
}

TEST(AgingLogTest, FileNamesCarryTheMomentOfOpening) {
    // Month and day carry no zero padding, while the time is always six digits.
    EXPECT_EQ(agingLogName("VR-31InitLOG", localTime(2026, 3, 7, 9, 5, 2)),
              "VR-31InitLOG 2026-3-7-090502.txt");
    EXPECT_EQ(agingLogName("VR-31EMLOG", localTime(2026, 12, 31, 23, 59, 59)),
              "VR-31EMLOG 2026-12-31-235959.txt");
}

TEST_F(AgingLogicTest, ANewDayOpensANewFile) {
    // Two seconds before midnight, so the later set crosses into a new day.
    CFakeClock clock(localTime(2026, 12, 15, 23, 59, 58));
    CAgingLog log(root() / "TiredLog", "VR-31CustomLog", "Count, heading", clock);
    ASSERT_TRUE(log.open());
    const fs::path first = log.path();
    EXPECT_EQ(first, root() / "TiredLog" / "VR-31CustomLog 2026-12-15-235958.txt");
    tReturnData ret{};
    ret.cStatus = 's';
    ASSERT_TRUE(log.write(1, '0', ret, "3.MMotorClose"));
    // rollOver on the same day keeps the same file.
    ASSERT_TRUE(log.rollOver());
    EXPECT_EQ(log.path(), first) << "same day, same file";

    clock.set(localTime(2026, 12, 16, 0, 0, 1));
    // Once the clock shows a new date, rollOver opens a file named after the moment of rolling
    // over.
    ASSERT_TRUE(log.rollOver());
    EXPECT_EQ(log.path(), root() / "TiredLog" / "VR-31CustomLog 2026-12-16-000001.txt");
    ASSERT_TRUE(log.write(2, '0', ret, "3.MMotorClose"));
    // Each file starts with the heading, and each line lands in the file that was open when it was
    // written, stamped with that moment.
    EXPECT_EQ(readFile(first),
              "Count, heading\r\n" +
                  agingLogLine(1, localTime(2026, 12, 15, 23, 59, 58), '0', ret, "3.MMotorClose"));
    EXPECT_EQ(readFile(log.path()),
              "Count, heading\r\n" +
                  agingLogLine(2, localTime(2026, 12, 16, 0, 0, 1), '0', ret, "3.MMotorClose"));

    // Opened again in the same second: the file of that name starts afresh.
    ASSERT_TRUE(log.open());
    // Opening again at the same clock time reuses the name and truncates the file to its heading.
    EXPECT_EQ(readFile(log.path()), "Count, heading\r\n");

    // A folder that cannot be made: the open fails.
    std::ofstream(root() / "blocked") << "a file, not a folder";
    // A plain file stands where the folder must be made. open fails, and a write on the unopened
    // log fails too.
    CAgingLog blocked(root() / "blocked", "VR-31EMLOG", "h", clock);
    EXPECT_FALSE(blocked.open());
    EXPECT_FALSE(blocked.write(1, 'T', ret, {}));
}

TEST_F(AgingLogicTest, StepTableAndScriptEditing) {
    struct Case {
        char code;
        AgingStep::Kind kind;
        int part, action;
        char pole;
        int ms;
    };
    const Case cases[] = {
        {'1', AgingStep::Part, 0, 1, '0', 0},     {'3', AgingStep::Part, 0, 0, '0', 0},
        {'5', AgingStep::Part, 1, 2, '0', 0},     {'7', AgingStep::Part, 2, 1, '0', 0},
        {'A', AgingStep::Part, 4, 3, '0', 0},     {'B', AgingStep::Part, 4, 4, '0', 0},
        {'D', AgingStep::Pole, 0, 0, '1', 0},     {'E', AgingStep::Pole, 0, 0, '2', 0},
        {'F', AgingStep::Wait, 0, 0, '0', 10000}, {'H', AgingStep::Wait, 0, 0, '0', 1000},
        {'I', AgingStep::Sleep, 0, 0, '0', 500},  {'N', AgingStep::Sleep, 0, 0, '0', 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto step = agingStep(c.code);
        ASSERT_TRUE(step);
        EXPECT_EQ(step->kind, c.kind);
        if (c.kind == AgingStep::Part) {
            EXPECT_EQ(step->part, c.part);
            EXPECT_EQ(step->action, c.action);
        }
        if (c.kind == AgingStep::Pole) {
            EXPECT_EQ(step->pole, c.pole);
        }
        // The time is checked for every kind; part and pole steps have zero.
        EXPECT_EQ(step->time.count(), c.ms);
    }
    // Digit 0, capital O, lower case and space are not step codes.
    for (char bad : {'0', 'O', 'a', ' '}) EXPECT_FALSE(agingStep(bad)) << bad;

    CLangManager lang(root());
    for (const char* language : {"English", "Chinese"}) {
        lang.SelectLanguage(language);
        const auto palette = agingPalette(lang.texts());
        // Both languages give 23 entries whose first characters are the step codes in order, so a
        // script's codes are the same in either language.
        ASSERT_EQ(palette.size(), 23u) << language;
        std::string codes;
        for (const std::string& text : palette) codes += text[0];
        EXPECT_EQ(codes, "123456789ABCDEFGHIJKLMN") << language;
    }
    lang.SelectLanguage("English");
    const auto palette = agingPalette(lang.texts());
    EXPECT_EQ(palette.front(), "1.MMotorCW");
    EXPECT_EQ(palette[20], "L.Sleep(10ms)");

    CAgingScript script;
    EXPECT_TRUE(script.empty());
    EXPECT_TRUE(script.append("1.MMotorCW"));
    EXPECT_TRUE(script.append("I.Sleep(0.5s)"));
    EXPECT_TRUE(script.append("3.MMotorClose"));
    // append accepts only texts that begin with a step code, so Z and an empty text are refused.
    EXPECT_FALSE(script.append("Z.Nothing"));
    EXPECT_FALSE(script.append(""));
    script.removeAt(1);
    // removeAt(1) has already dropped the sleep, so two entries remain and index 7 is past the
    // end.
    script.removeAt(7);  // past the end: nothing
    EXPECT_EQ(script.texts(), (std::vector<std::string>{"1.MMotorCW", "3.MMotorClose"}));
    // The second entry is 3.MMotorClose, whose step has action 0 as the table lists.
    EXPECT_EQ(script.entries()[1].step.action, 0);
}

TEST_F(AgingLogicTest, CountersLiveInTireCount) {
    const fs::path file = root() / "Setting.ini";
    CAgingCounters counters(file);
    // A missing file or key loads as 0.
    EXPECT_EQ(counters.load(AgingTest::Machine), 0) << "missing: 0";
    ASSERT_TRUE(counters.store(AgingTest::Machine, 12));
    ASSERT_TRUE(counters.store(AgingTest::EMagnet, 34));
    ASSERT_TRUE(counters.store(AgingTest::Custom, 56));
    // Each test has its own key in TIRECOUNT, stored as decimal text.
    EXPECT_EQ(kova::profile::getString("TIRECOUNT", "InitCount", "", file.string()), "12");
    EXPECT_EQ(kova::profile::getString("TIRECOUNT", "EMCycCount", "", file.string()), "34");
    EXPECT_EQ(kova::profile::getString("TIRECOUNT", "CustCount", "", file.string()), "56");
    // A new object on the same file reads the stored value back.
    EXPECT_EQ(CAgingCounters(file).load(AgingTest::Custom), 56);
}

}  // namespace
