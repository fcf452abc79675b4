// The plain pieces of page 1 and the part test: result texts, note lines and list, rate,
// serial-number image files, bitmap layout, code-disc figures and the login secrets.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "kova/testsupport/TempRoot.h"
#include "vr31bench/AccessLevels.h"
#include "vr31bench/CodeDisc.h"
#include "vr31bench/LangManager.h"
#include "vr31bench/ResultText.h"
#include "vr31bench/Secrets.h"
#include "vr31bench/SerialImage.h"

namespace {

using namespace vr31bench;
namespace fs = std::filesystem;

class LogicTest : public kova::testsupport::RootedTest {
  protected:
    // Builds a language manager over the test's temporary root and hands back its text table;
    // every test here compares against the English strings it yields.
    CTexts english() {
        CLangManager lang(root());
        return lang.texts();
    }
    // Only the time of day is set and the other std::tm fields stay zero, which is all resultText
    // stamps on its first line as hh:mm:ss: 9, 5, 7 prints as 09:05:07.
    static std::tm at(int h, int m, int s) {
        std::tm t{};
        t.tm_hour = h;
        t.tm_min = m;
        t.tm_sec = s;
        return t;
    }
};

TEST_F(LogicTest, ResultTexts) {
    const CTexts texts = english();
    // A successful reply (return code 0, status 's') prints the time, the command label, the
    // elapsed time taken from uiUseTime, and then the machine-state lines derived from usMacState.
    tReturnData ok{};
    ok.cStatus = 's';
    ok.uiUseTime = 42;
    ok.usMacState = 0x0103;
    EXPECT_EQ(resultText(texts, commandLabel(texts, 'A'), 'A', 0, ok, "", at(9, 5, 7)),
              "09:05:07\r\nGetMacState\r\tElapsed time: 42ms\r\n"
              "Machine is ready to accept cash.\r\nCash in the entrance\r\n");
    // Status 'e' switches to the error line, where the status letter and uiErrorCode in hex form
    // the code e3000, followed by its message; the sub-command '1' picks the CleanIntoBox label
    // for 'B'.
    tReturnData error{};
    error.cStatus = 'e';
    error.uiErrorCode = 0x3000;
    EXPECT_EQ(resultText(texts, commandLabel(texts, 'B', '1'), 'B', 0, error, "", at(1, 2, 3)),
              "01:02:03\r\nCleanIntoBox\r\tElapsed time: 0ms\r\n"
              "ErrorCode: e3000 Main motor clockwise fail.\r\n");
    // A nonzero return code replaces the whole reply with one message after the time, whatever the
    // label and data: 1 gives the communication failure and 19 gives Busy.
    EXPECT_EQ(resultText(texts, "x", 'T', 1, tReturnData{}, "", at(0, 0, 0)),
              "00:00:00\r\nSend command fail, please check the communication.\r\n");
    EXPECT_EQ(resultText(texts, "x", 'T', 19, tReturnData{}, "", at(0, 0, 0)),
              "00:00:00\r\nBusy\r\n");
    // Each command letter, with a sub-command where one matters, must map to its label; 'B' with
    // '0' reads as CleanOut, where '1' gave CleanIntoBox above.
    const struct {
        char command, sub;
        const char* label;
    } labels[] = {{'C', 0, "Cancel"},      {'E', 0, "ExitPreDeposit"}, {'M', 0, "Deposit"},
                  {'Q', 0, "GetCashInfo"}, {'T', 0, "Init"},           {'V', 0, "Prepare deposit"},
                  {'m', 0, "ModeSetting"}, {'r', 0, "GetVersion"},     {'B', '0', "CleanOut"}};
    for (const auto& l : labels) EXPECT_EQ(commandLabel(texts, l.command, l.sub), l.label);
}

// Builds a kind 1 note record with length 155 and position 12. An accepted note carries a
// denomination, while a rejected one has an empty denomination and reject code 45; noteLines and
// the counters tell the two apart by this.
tRecogniseInfo note(bool accepted) {
    tRecogniseInfo info{};
    info.iKind = 1;
    info.ucAccepted = accepted;
    std::strcpy(info.szDenomination, accepted ? "CNY_100A" : "");
    info.uiLength = 155;
    info.cPositionTag = 'P';
    std::strcpy(info.szPosition, "12");
    if (!accepted) {
        info.cRejectTag = 'R';
        std::strcpy(info.szRejectCode, "45");
    }
    return info;
}

TEST_F(LogicTest, NoteLinesCountersAndTheListOfTen) {
    // A note line has fixed-width columns padded with spaces: the index, the time in ms, the
    // denomination (or R plus the reject code when rejected), L with the length, and the position
    // tag with its value.
    EXPECT_EQ(noteLines(note(true), 1, 320), "1    320ms     CNY_100A       L155  P12       \r\n");
    EXPECT_EQ(noteLines(note(false), 2, 7), "2    7ms       R45            L155  P12       \r\n");

    // A text reply is shown whole, however long the module made it.
    tRecogniseInfo text{};
    text.iKind = 3;
    // The reply is 2047 characters plus the terminating null, which memcpy copies by taking size()
    // + 1.
    const std::string reply(2047, 'T');
    std::memcpy(text.szText, reply.c_str(), reply.size() + 1);
    EXPECT_EQ(noteLines(text, 3, 5), "3    5ms       " + reply + "\r\n");

    // One accepted and one rejected note give the ratio 1 / 2, printed with two decimals.
    CTradeCounters counters;
    counters.count(note(true), 0);
    counters.count(note(false), 0x0245);
    EXPECT_EQ(counters.rateText(1), "1 / 2 = 50.00%");
    // A kind 2 record is a stack listed by denomination; counting it leaves total() at zero, and
    // rateText(2) prints a single number.
    tRecogniseInfo stack{};
    stack.iKind = 2;
    stack.uiNoteCount = 5;
    for (int i = 0; i < 5; ++i) std::strcpy(stack.szNoteList[i], "CNY_10A");
    counters.count(stack, 0);
    EXPECT_EQ(counters.total(), 0);
    EXPECT_EQ(counters.rateText(2), "6");
    // A stack prints its count, then its entries four to a line, each numbered from 1, padded to a
    // fixed width, with the row indented four spaces.
    EXPECT_EQ(noteLines(stack, 0, 0),
              "Count:5\r\n    1:CNY_10A       2:CNY_10A       3:CNY_10A       4:CNY_10A   \r\n"
              "    5:CNY_10A   \r\n");

    // The list keeps ten lines: after eleven adds, the text begins with the line numbered 2 and
    // holds exactly ten line ends.
    CNoteList list;
    for (int i = 1; i <= 11; ++i) list.add(note(true), noteLines(note(true), i, 0));
    EXPECT_EQ(list.text().rfind("2    ", 0), 0u) << "the eleventh line pushed the first out";
    EXPECT_EQ(std::count(list.text().begin(), list.text().end(), '\n'), 10);

    // Twenty stack texts are added; the list must stay within kMaxStackChars and, once trimmed,
    // still begin at a line start, either a Count: header or an indented entry row.
    CNoteList stacks;
    for (int i = 0; i < 20; ++i) stacks.add(stack, noteLines(stack, 0, 0));
    EXPECT_LE(stacks.text().size(), CNoteList::kMaxStackChars);
    EXPECT_TRUE(stacks.text().rfind("Count:", 0) == 0 || stacks.text().rfind("    ", 0) == 0)
        << "cut at a line start";
}

TEST_F(LogicTest, BitmapLayoutByteForByte) {
    // 3 x 2 pixels: rows padded to 4 with 0xFF, bottom row first.
    const std::uint8_t pixels[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    const auto bmp = greyBitmap(pixels, 3, 2);
    // Header fields are little-endian. The file size 0x043E is 1078 + 8: 1078 is the 14 + 40
    // header bytes plus the 1024-byte palette, and 8 is two rows of 4 bytes.
    std::vector<std::uint8_t> expected = {
        'B',  'M',  0x3E, 0x04, 0,    0,           // 1078 + 8
        0,    0,    0,    0,    0x36, 0x04, 0, 0,  // reserved, offset 1078
        40,   0,    0,    0,    4,    0,    0, 0,
        2,    0,    0,    0,  // header size, width (padded), height
        1,    0,    8,    0,    0,    0,    0, 0,
        8,    0,    0,    0,                        // planes, bits, no compression, image size
        0xF8, 0x93, 0,    0,    0xF8, 0x93, 0, 0,   // 37880 pixels per metre both ways
        0,    1,    0,    0,    0,    0,    0, 0};  // 256 colours used, 0 important
    // The palette has 256 grey entries, each with blue, green and red equal to its index and a
    // zero fourth byte.
    for (int i = 0; i < 256; ++i) {
        const auto g = static_cast<std::uint8_t>(i);
        expected.insert(expected.end(), {g, g, g, 0});
    }
    expected.insert(expected.end(), {0x40, 0x50, 0x60, 0xFF, 0x10, 0x20, 0x30, 0xFF});
    EXPECT_EQ(bmp, expected);

    const fs::path file = root() / "x.bmp";
    {
        // The file first holds more than 2000 bytes, so matching the 1086-byte image afterwards
        // shows that writeGreyBitmap truncates it rather than overwriting in place.
        std::ofstream(file) << "longer old content that must not survive";
        std::ofstream(file, std::ios::app) << std::string(2000, 'x');
    }
    ASSERT_TRUE(writeGreyBitmap(file, pixels, 3, 2));
    std::ifstream in(file, std::ios::binary);
    // Reads the whole file back as binary so it can be compared with the in-memory image byte for
    // byte.
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), expected);
}

TEST_F(LogicTest, SerialImageFilesByAccessLevel) {
    // The reply is exactly kSerialImageBytes long and filled with a byte ramp; the 10-byte reply
    // at the end shows that a shorter one is refused.
    std::vector<std::uint8_t> reply(kSerialImageBytes);
    for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>(i);
    // Unpacking turns each byte into two by moving each nibble into a high nibble: 0xAB becomes
    // 0xA0 and 0xB0.
    EXPECT_EQ(unpackSerialImage(std::vector<std::uint8_t>{0xAB}),
              (std::vector<std::uint8_t>{0xA0, 0xB0}));
    // tm_mon counts from zero, so 11 prints as 12; the counter after the time is padded to three
    // digits, so 7 becomes 007.
    std::tm t = at(8, 9, 10);
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 15;
    EXPECT_EQ(ocrFileStem(t, 7), "OCR_261215_080910_007");

    // Levels 2 and 3 each save, in the given folder, a bitmap of the header plus 480 pixel bytes
    // and a text file with the same stem; the text holds 240 bytes at level 2 or below and 480
    // above.
    for (int level : {2, 3}) {
        const fs::path folder = root() / ("OCRImage" + std::to_string(level));
        const auto bmp = saveSerialImage(folder, reply, level);
        ASSERT_TRUE(bmp);
        EXPECT_EQ(bmp->parent_path(), folder);
        EXPECT_EQ(fs::file_size(*bmp), 1078u + 60 * 8);
        auto txt = *bmp;
        txt.replace_extension(".txt");
        EXPECT_EQ(fs::file_size(txt), level <= 2 ? 240u : 480u);
    }
    // A reply too short for an image yields no path.
    EXPECT_FALSE(saveSerialImage(root() / "short", std::vector<std::uint8_t>(10), 2));
}

TEST_F(LogicTest, CodeDiscFiguresOfTheExample) {
    // In this example each expected time equals its count divided by 150, so 90000, 105000 and
    // 97500 give 600, 700 and 650 us.
    const auto f = codeDiscFigures(90000, 105000, 97500);
    EXPECT_EQ(f.minUs, 600);
    EXPECT_EQ(f.maxUs, 700);
    EXPECT_EQ(f.avgUs, 650);
    EXPECT_TRUE(f.discPass);
    EXPECT_EQ(f.speedMmPerS, 769);
    // An average of 650 us rates the force TooSmall even though the disc check passes; the disc
    // and the force are judged separately.
    EXPECT_EQ(f.force, CodeDiscFigures::Force::TooSmall);
    EXPECT_EQ(f.text(),
              "Min time is: 600 us \r\nMax time is: 700 us \r\nAvg time is: 650 us\r\n"
              "Speed : 769 mm/s\r\n");
    // Each case moves one figure across a limit, using the same divide-by-150 units. 89850 gives
    // 599, just under the example's 600, and fails the disc. An average of about 933 keeps the
    // force passing but fails the disc on max minus avg. 962 rates TooLarge.
    const struct {
        std::uint32_t min, max, avg;
        bool pass;
        CodeDiscFigures::Force force;
    } cases[] = {{89850, 105000, 97500, false, CodeDiscFigures::Force::TooSmall},  // min 599
                 {120000, 140000, 130000, true, CodeDiscFigures::Force::Pass},
                 {120000, 160000, 140000, false, CodeDiscFigures::Force::Pass},  // max - avg 133
                 {140000, 150000, 144300, true, CodeDiscFigures::Force::TooLarge}};  // avg 962
    for (const auto& c : cases) {
        const auto g = codeDiscFigures(c.min, c.max, c.avg);
        EXPECT_EQ(g.discPass, c.pass) << c.avg;
        EXPECT_EQ(g.force, c.force) << c.avg;
    }
}

TEST_F(LogicTest, LoginAndCodesAreHashedAndChecked) {
    // The secrets file under the temporary root starts with a default user, password and level 2
    // code, which the first checks use.
    CSecrets secrets(root());
    EXPECT_EQ(secrets.userName(), "TOLMARVEXI");
    // The user name and password are matched regardless of case, so a lower-case login passes; one
    // wrong character, a shortened name or an empty password fails.
    EXPECT_TRUE(secrets.checkLogin("tolmarvexi", "peltronika458931")) << "lower case accepted";
    EXPECT_TRUE(secrets.checkLogin("TOLMARVEXI", "PELTRONIKA458931"));
    EXPECT_FALSE(secrets.checkLogin("TOLMARVEXI", "PELTRONIKA458932"));
    EXPECT_FALSE(secrets.checkLogin("TOLMARVEX", "PELTRONIKA458931"));
    EXPECT_FALSE(secrets.checkLogin("TOLMARVEXI", ""));
    // Codes, unlike the login, must match exactly; a code that matches none, or an empty code,
    // gives level -1.
    EXPECT_EQ(secrets.levelForCode("QZ64"), 2);
    EXPECT_EQ(secrets.levelForCode("qz64"), -1) << "the code is compared exactly";
    EXPECT_EQ(secrets.levelForCode(""), -1);

    // Each setSecret replaces one stored value. Afterwards the new password also matches
    // regardless of case and the old one no longer logs in, while the new codes give levels 3 and
    // 4.
    ASSERT_TRUE(secrets.setSecret(CSecrets::Secret::Password, "newPass1"));
    ASSERT_TRUE(secrets.setSecret(CSecrets::Secret::Level3Code, "three"));
    ASSERT_TRUE(secrets.setSecret(CSecrets::Secret::Level4Code, "four"));
    EXPECT_TRUE(secrets.checkLogin("tolmarvexi", "NEWPASS1"));
    EXPECT_FALSE(secrets.checkLogin("tolmarvexi", "PELTRONIKA458931"));
    EXPECT_EQ(secrets.levelForCode("three"), 3);
    EXPECT_EQ(secrets.levelForCode("four"), 4);

    // The file holds only argon2id hashes, so neither the password, in the upper case it is
    // checked in, nor a code appears in it as text.
    std::ifstream in(secrets.file());
    const std::string stored(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(stored.find("NEWPASS1"), std::string::npos) << "never in the clear";
    EXPECT_EQ(stored.find("three"), std::string::npos);
    EXPECT_NE(stored.find("$argon2id$"), std::string::npos);
}

}  // namespace

namespace {

// Level 2 has neither tab 2 nor tab 3 and hides the part test and the uploads, leaving AutoUpLoad
// enabled but invisible. Level 0 disables PreDeposit but keeps GetVersion, level 3 adds tab 3 and
// the part test, and level 4 opens both tabs and page 2.
TEST(AccessLevelTest, ControlsByLevel) {
    using vr31bench::accessView;
    const auto l2 = accessView(2);
    EXPECT_FALSE(l2.tab2);
    EXPECT_FALSE(l2.tab3);
    EXPECT_TRUE(l2.page1.at("PreDeposit").enabled);
    EXPECT_TRUE(l2.page1.at("Refresh").enabled);
    EXPECT_FALSE(l2.page1.at("PartTest").visible);
    EXPECT_FALSE(l2.page1.at("UploadOCR").visible);
    EXPECT_FALSE(l2.page1.at("AutoUpLoad").visible);
    EXPECT_TRUE(l2.page1.at("AutoUpLoad").enabled);
    EXPECT_FALSE(l2.page2Enabled);

    const auto l0 = accessView(0);
    EXPECT_FALSE(l0.page1.at("PreDeposit").enabled);
    EXPECT_TRUE(l0.page1.at("GetVersion").enabled);

    const auto l3 = accessView(3);
    EXPECT_TRUE(l3.tab3);
    EXPECT_FALSE(l3.tab2);
    EXPECT_TRUE(l3.page1.at("PartTest").visible && l3.page1.at("PartTest").enabled);
    EXPECT_TRUE(l3.page1.at("UploadRejImg").visible);
    // Level 3 sees the rejected-image upload but cannot press it.
    EXPECT_FALSE(l3.page1.at("UploadRejImg").enabled);
    EXPECT_TRUE(l3.partTestPressClockwise);

    const auto l4 = accessView(4);
    EXPECT_TRUE(l4.tab2 && l4.tab3 && l4.page2Enabled);
}

}  // namespace
