// The plain pieces of page 4: the scrambled form and its inverse, the upload's sizes, names and
// files, the MAG drawing, the calibration check's stages, the denomination table and page 4's
// access rule.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "Tab4TestData.h"
#include "kova/testsupport/TempRoot.h"
#include "vr31bench/CalibrationCheck.h"
#include "vr31bench/Denominations.h"
#include "vr31bench/ImageFiles.h"
#include "vr31bench/LangManager.h"
#include "vr31bench/ScrambledText.h"
#include "vr31bench/Tab4Access.h"

namespace {

using namespace vr31bench;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using vr31bench::test::readAll;

// Sensor parameters in the order the tests rely on: a 250×150 image (37,500 bytes), then three
// curves of 750 samples and one more curve of 750 samples, 3,000 MAG bytes in all.
constexpr tCISPara kDefaultCis{250, 150, 750, 3, 750, 1};

// Tests that write files use this fixture for root(); the pure tests below use plain TEST.
class Tab4LogicTest : public kova::testsupport::RootedTest {};

// Worked out by hand from the coding rule with the markers 80 60 A0 and the keys 3A C5 5C:
//   A5 3C: A5 = 101001|01, 3C = 001|11100
//          101001 | 80 = A9 ^ 3A = 93;  01 001 | 60 = 69 ^ C5 = AC;  11100 | A0 = BC ^ 5C = E0
//   FF (odd, zero partner, last marker cleared):
//          111111 | 80 = BF ^ 3A = 85;  11 000 | 60 = 78 ^ C5 = BD;  00000 = 00 ^ 5C = 5C
TEST(ScrambledTextTest, KnownVectorWorkedOutByHand) {
    // Two input bytes become three coded bytes; the hand-worked vector pins the bit layout, so a
    // change to a marker or key shows here and not only as a round-trip mismatch.
    EXPECT_EQ(scramble(Bytes{0xA5, 0x3C}), (Bytes{0x93, 0xAC, 0xE0}));
    // An odd length still yields a whole group: the last byte is paired with zero, and the cleared
    // last marker tells unscramble to drop the partner.
    EXPECT_EQ(scramble(Bytes{0xA5, 0x3C, 0xFF}), (Bytes{0x93, 0xAC, 0xE0, 0x85, 0xBD, 0x5C}));
    // On success the result compares equal to the plain bytes; on refused input it is falsy, as
    // the next test shows.
    EXPECT_EQ(unscramble(Bytes{0x93, 0xAC, 0xE0, 0x85, 0xBD, 0x5C}), (Bytes{0xA5, 0x3C, 0xFF}));
}

TEST(ScrambledTextTest, RoundTripOfEveryLengthAndValue) {
    std::mt19937 random(7);
    // The sizes cover empty input, each remainder of the two-byte grouping, the 256 boundary, and
    // a full default upload of 37,500 bytes plus one extra odd byte.
    for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 255u, 256u, 37500u, 37501u}) {
        Bytes data(size);
        // The fixed seed 7 gives the same data on every run, so a failure repeats.
        for (auto& b : data) b = static_cast<std::uint8_t>(random());
        const Bytes coded = scramble(data);
        // scrambledSize must match what scramble writes, because the upload tests compare file
        // sizes against it; for example, 37,500 bytes give 18,750 groups of three, which is 56,250
        // bytes.
        EXPECT_EQ(coded.size(), scrambledSize(size));
        EXPECT_EQ(unscramble(coded), data) << size;
    }
    Bytes every(512);
    for (std::size_t i = 0; i < every.size(); ++i)
        every[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    EXPECT_EQ(unscramble(scramble(every)), every);
    // A zero partner is not an odd end: 00 00 stays two bytes.
    EXPECT_EQ(unscramble(scramble(Bytes{0x00, 0x00})), (Bytes{0x00, 0x00}));
}

TEST(ScrambledTextTest, DataNotInTheFormIsRefused) {
    // Five bytes give three groups, the last an odd end, so good holds nine bytes.
    const Bytes good = scramble(Bytes{1, 2, 3, 4, 5});
    const struct {
        const char* why;
        Bytes coded;
    } cases[] = {
        {"length not a multiple of three", Bytes(good.begin(), good.end() - 1)},
        {"raw image bytes", Bytes{0x10, 0x20, 0x30}},
        {"first marker wrong", Bytes{static_cast<std::uint8_t>(good[0] ^ 0x40), good[1], good[2]}},
        {"odd group before the end",
         [&] {
             // A one-byte input codes as a final group with the cleared marker; with more groups
             // after it, that marker appears mid-stream and must be refused.
             Bytes odd = scramble(Bytes{9});
             odd.insert(odd.end(), good.begin(), good.end());
             return odd;
         }()},
    };
    for (const auto& c : cases) EXPECT_FALSE(unscramble(c.coded)) << c.why;
}

TEST_F(Tab4LogicTest, SizesAndNamesOfAnUpload) {
    // Both parameter sets give the larger of image area and MAG total: 250×150=37,500 beats
    // 750×3+750×1=3,000, and 2,000×4+1,000×2=10,000 beats 10×10=100.
    EXPECT_EQ(uploadBufferBytes(kDefaultCis), 37500u);
    // Channel 3 is MAG, sized by its curves alone and not by the image area.
    EXPECT_EQ(channelBytes(3, kDefaultCis), 3000u);
    tCISPara bigMag{10, 10, 2000, 4, 1000, 2};
    EXPECT_EQ(uploadBufferBytes(bigMag), 10000u);
    // The name is year, month and day, an underscore, then hours, minutes and seconds, all
    // zero-padded.
    EXPECT_EQ(uploadFolderName(vr31bench::test::exampleMoment()), "20260305_140709");
}

TEST_F(Tab4LogicTest, ChannelFilesByAccessLevel) {
    Bytes red(37500);
    for (std::size_t i = 0; i < red.size(); ++i) red[i] = static_cast<std::uint8_t>(i);
    const fs::path low = root() / "low", high = root() / "high";
    fs::create_directories(low);
    fs::create_directories(high);

    // Channel 0 at level 2 writes only the scrambled text.
    const ChannelFiles scrambled = writeChannelFiles(low, 0, red, kDefaultCis, 2);
    ASSERT_TRUE(scrambled.ok);
    EXPECT_EQ(scrambled.files, (std::vector<fs::path>{low / "RED.txt"}));
    EXPECT_FALSE(scrambled.picture) << "no picture at level 2";
    EXPECT_EQ(readAll(low / "RED.txt"), scramble(red));
    // At level 2, readChannelText expects the scrambled form and returns the plain bytes.
    EXPECT_EQ(readChannelText(low / "RED.txt", 2, kCheckScrambledMax), red);

    // From level 3 the text is raw and an 8-bit BMP is added beside it.
    const ChannelFiles raw = writeChannelFiles(high, 0, red, kDefaultCis, 3);
    ASSERT_TRUE(raw.ok);
    EXPECT_EQ(readAll(high / "RED.txt"), red);
    ASSERT_EQ(raw.picture, high / "RED.bmp");
    const Bytes bmp = readAll(high / "RED.bmp");
    // 1078 is the 54-byte BMP header plus a 256-entry palette of four bytes each; rows are padded
    // to a multiple of four, so 250 becomes 252, times 150 rows.
    EXPECT_EQ(bmp.size(), 1078u + 252u * 150u) << "rows of 250 padded to 252";
    // BMP rows are stored bottom-up, so the first stored pixel is the first pixel of row 149.
    EXPECT_EQ(bmp[1078], red[149 * 250]) << "the last row first";
    // The two pad bytes after each 250-pixel row are 0xFF.
    EXPECT_EQ(bmp[1078 + 250], 0xFF) << "padding";
    EXPECT_EQ(readChannelText(high / "RED.txt", 3, kCheckRawMax), red);
    // The last argument caps the size of file that will be read; 37,500 bytes exceeds 1,000.
    EXPECT_FALSE(readChannelText(high / "RED.txt", 3, 1000)) << "larger than allowed";
    // A raw file read as level 2 fails the scrambled-form check.
    EXPECT_FALSE(readChannelText(high / "RED.txt", 2, kCheckScrambledMax)) << "not scrambled";

    Bytes mag(3000);
    // i % 200 makes the first 750-sample curve start at 0 and rise by one per sample.
    for (std::size_t i = 0; i < mag.size(); ++i) mag[i] = static_cast<std::uint8_t>(i % 200);
    // At level 4, MAG gets an SVG instead of a BMP, 750 wide after the curve length.
    const ChannelFiles curves = writeChannelFiles(high, 3, mag, kDefaultCis, 4);
    ASSERT_TRUE(curves.ok);
    ASSERT_EQ(curves.picture, high / "MAG.svg");
    const Bytes svg = readAll(high / "MAG.svg");
    const std::string text(svg.begin(), svg.end());
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    EXPECT_NE(text.find("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"750\""),
              std::string::npos);
    std::size_t polylines = 0;
    for (auto at = text.find("<polyline"); at != std::string::npos;
         at = text.find("<polyline", at + 1))
        ++polylines;
    EXPECT_EQ(polylines, 4u) << "three MN curves and one TN curve";
    // y is 255 minus the sample, so the rising samples 0, 1, 2 plot as 0,255 1,254 2,253.
    EXPECT_NE(text.find("points=\"0,255 1,254 2,253"), std::string::npos)
        << "sample 0 at the bottom";

    fs::path blocked = root() / "not-a-folder";
    // A plain file where the folder should be makes the write fail with ok false.
    std::ofstream(blocked) << "x";
    EXPECT_FALSE(writeChannelFiles(blocked, 1, red, kDefaultCis, 2).ok);
}

TEST(MagCurvesTest, CurvesFollowTheSensorParametersAndShortData) {
    // Two curves of 4 samples, then one curve of 3; ten bytes fill 4 + 4 and leave only 2 for the
    // third curve.
    const tCISPara cis{0, 0, 4, 2, 3, 1};
    const Bytes data{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const auto curves = magCurves(data, cis);
    ASSERT_EQ(curves.size(), 3u);
    EXPECT_EQ(curves[0].samples, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(curves[1].samples, (Bytes{5, 6, 7, 8}));
    EXPECT_EQ(curves[2].samples, (Bytes{9, 10})) << "cut short, kept short";
    // second is set on the curve built from the last two parameters.
    EXPECT_TRUE(curves[2].second);
    EXPECT_TRUE(magCurves({}, cis).empty());
}

TEST(CalibrationTest, StagesOfTheCheck) {
    // Only the image size matters here: 40×20, so 800 bytes per channel; the MAG fields are zero.
    const tCISPara cis{40, 20, 0, 0, 0, 0};
    const auto flat = [&](std::uint8_t level) { return Bytes(40 * 20, level); };
    const auto striped = [&](std::uint8_t level) {
        Bytes image = flat(level);
        // Column 3 set dark in every row makes a vertical stripe of 10 on an otherwise flat image.
        for (int row = 0; row < 20; ++row) image[row * 40 + 3] = 10;  // a dark element
        return image;
    };
    // For flat images the value is the IRF level plus the IRT level (160+170=330), and it passes
    // from 300 to 360 inclusive. A stripe in RED fails the verdict while stage1 and the value stay
    // unchanged. An IRT of 100 instead of 800 bytes stops at stage1 with value 0.
    const struct {
        const char* what;
        Bytes red, irf, irt;
        bool stage1;
        int value;
        bool pass;
    } cases[] = {
        {"a calibrated sensor", flat(120), flat(160), flat(170), true, 330, true},
        {"lowest value that passes", flat(120), flat(150), flat(150), true, 300, true},
        {"highest value that passes", flat(120), flat(180), flat(180), true, 360, true},
        {"too dark", flat(120), flat(140), flat(150), true, 290, false},
        {"too bright", flat(120), flat(181), flat(180), true, 361, false},
        {"a stripe in RED", striped(120), flat(160), flat(170), true, 330, false},
        {"IRT incomplete", flat(120), flat(160), Bytes(100, 170), false, 0, false},
    };
    for (const auto& c : cases) {
        const CalibrationVerdict v = evaluateCalibration(c.red, c.irf, c.irt, cis);
        EXPECT_EQ(v.stage1, c.stage1) << c.what;
        EXPECT_EQ(v.value, c.value) << c.what;
        EXPECT_EQ(v.pass(), c.pass) << c.what;
    }
    // A zero-sized sensor fails stage1 even with empty images.
    EXPECT_FALSE(evaluateCalibration({}, {}, {}, tCISPara{}).stage1) << "no sensor size";
}

TEST_F(Tab4LogicTest, CalibrationCheckOfAFolderReadsTheUploadedForm) {
    const tCISPara cis{40, 20, 0, 0, 0, 0};
    // Level 2 writes the scrambled form and level 3 writes raw; the check must read each form as
    // written.
    for (int level : {2, 3}) {
        const fs::path folder = root() / std::to_string(level);
        fs::create_directories(folder);
        const std::uint8_t levels[3] = {120, 160, 170};
        for (int channel = 0; channel < 3; ++channel)
            ASSERT_TRUE(
                writeChannelFiles(folder, channel, Bytes(800, levels[channel]), cis, level).ok);
        const auto verdict = checkCalibrationFolder(folder, level, cis);
        ASSERT_TRUE(verdict) << level;
        EXPECT_EQ(verdict->value, 330);
        EXPECT_TRUE(verdict->pass());
        // Without one of the three files, the check returns no verdict at all.
        fs::remove(folder / "IRT.txt");
        EXPECT_FALSE(checkCalibrationFolder(folder, level, cis)) << "a missing image";
    }
    // Files above the limits are not evaluated at all.
    const tCISPara big{400, 300, 0, 0, 0, 0};  // 120,000 bytes: scrambled 180,000
    const fs::path folder = root() / "big";
    fs::create_directories(folder);
    for (int level : {2, 3}) {
        for (int channel = 0; channel < 3; ++channel)
            ASSERT_TRUE(writeChannelFiles(folder, channel, Bytes(120000, 160), big, level).ok);
        EXPECT_FALSE(checkCalibrationFolder(folder, level, big)) << level;
    }
}

TEST_F(Tab4LogicTest, DenominationTableCodesAndWrongCodeLines) {
    int filled = 0;
    for (const auto& d : denominationTable()) {
        // Entries with an empty name are unused slots; exactly 20 are filled, each name at most 22
        // characters.
        filled += d.name[0] != '\0';
        EXPECT_LE(std::string(d.name).size(), 22u);
    }
    EXPECT_EQ(filled, 20);
    // Codes are read as byte pairs: 0x99 0x01 is not in the table and is skipped, and the lone
    // 0x13 at the end is dropped.
    EXPECT_EQ(denominationNames(Bytes{0x27, 0x01, 0x99, 0x01, 0x23, 0x04, 0x13}),
              (std::vector<std::string>{"CNY 100 B", "EUR 5 B;"}))
        << "unknown codes and an odd last byte are skipped";

    const auto five = setConfigData({"CNY 5"});
    EXPECT_EQ(Bytes(five.begin(), five.begin() + 6), (Bytes{0x23, 0x01, 0x33, 0x01, 0, 0}))
        << "\"CNY 5\" selects CNY 5 B; and CNY 5 C;";
    // A code selected twice, by its full name and by the shorter name, is written only once.
    const auto twice = setConfigData({"CNY 5 B;", "CNY 5"});
    EXPECT_EQ(Bytes(twice.begin(), twice.begin() + 6), (Bytes{0x23, 0x01, 0x33, 0x01, 0, 0}))
        << "a code is sent once";
    // Two names select all 20 filled codes, which take 40 bytes; bytes 38 and 39 hold the
    // twentieth code and byte 40 onward stays zero.
    const auto all = setConfigData({"CNY", "EUR"});
    EXPECT_EQ(all[38], 0x23);
    EXPECT_EQ(all[39], 0x04);
    EXPECT_EQ(all[40], 0) << "20 codes, the rest zero";
    // An empty name selects nothing, so every byte is zero.
    EXPECT_EQ(setConfigData({""}), (std::array<std::uint8_t, kSetConfigBytes>{}));

    CLangManager lang(root());
    const CTexts texts = lang.texts();
    // Each code byte is printed in uppercase hex without padding, so 0x23 0x04 reads 0x234 and
    // 0x0A 0x10 reads 0xA10; every line carries its index and ends with a space.
    EXPECT_EQ(wrongCodeLines(texts, Bytes{0x23, 0x04}), "Wrong money code[0]:0x234 ");
    EXPECT_EQ(wrongCodeLines(texts, Bytes{0x23, 0x04, 0x0A, 0x10}),
              "Wrong money code[0]:0x234 Wrong money code[1]:0xA10 ");
}

TEST(Tab4AccessTest, ControlsByLevel) {
    // Being hidden is not the same as being disabled: UploadImg, AdjBlackVoltage, AdjResultCheck
    // and Files are hidden below their level yet still report enabled, while ReadConfig,
    // AdjWhiteVoltage and StopUpload can be visible but disabled.
    const struct {
        const char* control;
        int level;
        bool visible, enabled;
    } cases[] = {
        {"ReadConfig", 0, true, false},      {"ReadConfig", 1, true, true},
        {"DenominationList", 0, true, true}, {"UploadImg", 1, false, true},
        {"UploadImg", 2, true, true},        {"MAG", 2, true, true},
        {"AdjBlackVoltage", 2, false, true}, {"AdjBlackVoltage", 3, true, true},
        {"AdjWhiteVoltage", 3, true, false}, {"AdjResultCheck", 2, false, true},
        {"Files", 2, false, true},           {"Files", 3, true, true},
        {"Picture", 3, true, true},          {"StopUpload", 2, true, false},
    };
    for (const auto& c : cases) {
        // at() throws for an unknown name, so a renamed control fails the test instead of being
        // skipped.
        const auto view = page4View(c.level);
        EXPECT_EQ(view.at(c.control).visible, c.visible) << c.control << " " << c.level;
        EXPECT_EQ(view.at(c.control).enabled, c.enabled) << c.control << " " << c.level;
    }
}

}  // namespace
