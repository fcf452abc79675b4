// Reply unpacking: the header of every reply, the note information of 'Q' (the worked examples
// and every malformed shape), the sensor parameters of '6' and the denomination tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commands/Currency.h"
#include "commands/ReplyDecoder.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::vr31 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// decode() zeroes the record on every call, so a field one case leaves unset reads 0 rather than
// the previous case's value.
class DecoderTest : public kova::testsupport::RootedTest {
  protected:
    // Decodes into a record that starts zeroed, as iCommand_Q gives it.
    bool decode(const Bytes& data) {
        std::memset(&info_, 0, sizeof info_);
        return decodeNoteInfo(data, info_);
    }
    tRecogniseInfo info_{};
};

// The header is 7 bytes: status, then three 16-bit words low byte first. 0x34, 0x12 gives 0x1234,
// and 0x08, 0x01 gives 0x0108. The status 'S' comes back as 's'. The 2 bytes after the header
// become the data.
TEST_F(DecoderTest, HeaderFieldsAreLowByteFirst) {
    const Bytes payload{'S', 0x34, 0x12, 0x80, 0x00, 0x08, 0x01, 'x', 'y'};
    tReturnData ret{};
    ASSERT_TRUE(unpackReply(payload, ret));
    EXPECT_EQ(ret.cStatus, 's');
    EXPECT_EQ(ret.uiErrorCode, 0x1234u);
    EXPECT_EQ(ret.usSensor, 0x0080);
    EXPECT_EQ(ret.usMacState, 0x0108);
    EXPECT_EQ(ret.uiDataLen, 2u);
    EXPECT_EQ(ret.ucData[0], 'x');
}

// Six bytes fail and leave ret untouched, so cStatus stays 0. Seven bytes are a bare header with
// no data.
TEST_F(DecoderTest, APayloadShorterThanTheHeaderIsNoReply) {
    tReturnData ret{};
    EXPECT_FALSE(unpackReply(Bytes{'s', 0, 0, 0, 0, 0}, ret));
    EXPECT_EQ(ret.cStatus, 0);
    EXPECT_TRUE(unpackReply(Bytes{'s', 0, 0, 0, 0, 0, 0}, ret));
    EXPECT_EQ(ret.uiDataLen, 0u);
}

TEST_F(DecoderTest, NoteInformationExamples) {
    struct Case {
        const char* what;
        Bytes data;
        std::function<void(const tRecogniseInfo&)> check;
    };
    // 'D' carries a currency byte, a value byte and one skipped byte. 'L' carries a 16-bit length
    // low byte first: 0x9B, 0x00 gives 155. 'P' shows its byte as hex: 0x12 becomes "12".
    const Case cases[] = {
        {"accepted CNY 100 with length and facing",
         {'D', 0x01, 0x17, 0x00, 'L', 0x9B, 0x00, 'P', 0x12, 0x00},
         [](const tRecogniseInfo& i) {
             EXPECT_EQ(i.iKind, 1);
             EXPECT_EQ(i.ucAccepted, 1);
             EXPECT_STREQ(i.szDenomination, "CNY_100A");
             EXPECT_STREQ(i.szCurrency, "CNY");
             EXPECT_EQ(i.uiValue, 100u);
             EXPECT_EQ(i.uiLength, 155u);
             EXPECT_EQ(i.cPositionTag, 'P');
             EXPECT_STREQ(i.szPosition, "12");
             EXPECT_EQ(i.cRejectTag, 0);
         }},
        {"rejected with code 0x1A",
         {'R', 0x1A, 0x00},
         [](const tRecogniseInfo& i) {
             EXPECT_EQ(i.iKind, 1);
             EXPECT_EQ(i.ucAccepted, 0);
             EXPECT_EQ(i.cRejectTag, 'R');
             EXPECT_STREQ(i.szRejectCode, "1a");
         }},
        {"value byte 0x85: 20 x 10000, version '@'",
         {'D', 0x03, 0x85, 0x00},
         [](const tRecogniseInfo& i) {
             EXPECT_EQ(i.uiValue, 200000u);
             EXPECT_STREQ(i.szDenomination, "USD_200000@");
         }},
        {"currency byte 200 has no code",
         {'D', 200, 0x27, 0x00},
         [](const tRecogniseInfo& i) {
             EXPECT_STREQ(i.szDenomination, "_100B");
             EXPECT_STREQ(i.szCurrency, "");
         }},
        {"currency 0 is the test currency",
         {'D', 0, 0x01, 0x00},
         [](const tRecogniseInfo& i) { EXPECT_STREQ(i.szDenomination, "test_1@"); }},
        {"no data", {}, [](const tRecogniseInfo& i) { EXPECT_EQ(i.iKind, 4); }},
        {"a list of notes",
         {'M', 3, 0x01, 0x17, 0x04, 0x16, 0x03, 0x04},
         [](const tRecogniseInfo& i) {
             EXPECT_EQ(i.iKind, 2);
             EXPECT_EQ(i.uiNoteCount, 3u);
             EXPECT_STREQ(i.szNoteList[0], "CNY_100A");
             EXPECT_STREQ(i.szNoteList[1], "EUR_50A");
             EXPECT_STREQ(i.szNoteList[2], "USD_10@");
         }},
        {"thirty notes fit",
         [] {
             Bytes d{'M', 30};
             for (int n = 0; n < 30; ++n) d.insert(d.end(), {0x01, 0x17});
             return d;
         }(),
         [](const tRecogniseInfo& i) {
             EXPECT_EQ(i.uiNoteCount, 30u);
             EXPECT_STREQ(i.szNoteList[29], "CNY_100A");
         }},
        {"a text reply in groups of 2, 4, 4, 4 and the rest",
         {'T', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 'A', 'B', 'C', 'D', 'E', 'F'},
         [](const tRecogniseInfo& i) {
             EXPECT_EQ(i.iKind, 3);
             EXPECT_STREQ(i.szText, "T1-2345-6789-0ABC-DEF");
         }},
        {"a short text gets separators only before following bytes",
         {'T', '1', '2'},
         [](const tRecogniseInfo& i) { EXPECT_STREQ(i.szText, "T1-2"); }},
        {"an unknown tag ends the entries",
         {'D', 0x01, 0x17, 0x00, 'X', 'L', 0x9B},
         [](const tRecogniseInfo& i) {
             EXPECT_EQ(i.iKind, 1);
             EXPECT_EQ(i.uiLength, 0u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(decode(c.data));
        c.check(info_);
    }
}

TEST_F(DecoderTest, MalformedNoteInformationIsRefused) {
    struct Case {
        const char* what;
        Bytes data;
    };
    // Every entry cut short fails. The count is checked against 30 before any pair is read, so 255
    // fails even with one pair present.
    const Case cases[] = {
        {"'D' cut after its tag", {'D'}},
        {"'D' cut before its skipped byte", {'D', 0x01, 0x17}},
        {"'L' cut short", {'D', 0x01, 0x17, 0x00, 'L', 0x9B}},
        {"'R' cut short", {'R'}},
        {"'P' cut short", {'P', 0x12}},
        {"list without a count", {'M'}},
        {"list of 31 notes",
         [] {
             Bytes d{'M', 31};
             for (int n = 0; n < 31; ++n) d.insert(d.end(), {0x01, 0x17});
             return d;
         }()},
        {"list of 255 notes", {'M', 255, 0x01, 0x17}},
        {"list longer than its data", {'M', 2, 0x01, 0x17, 0x01}},
        {"text longer than the record", Bytes(2045, 'T')},
    };
    for (const Case& c : cases) EXPECT_FALSE(decode(c.data)) << c.what;
}

TEST_F(DecoderTest, SensorParametersAreFoundByTheirTags) {
    // Each entry is a two-letter name, a colon and a 16-bit value low byte first, separated by
    // commas. 0x2C, 0x01 gives 300. The stray 'x' before ML is passed over.
    const Bytes data{'I', 'L', ':', 0x2C, 0x01, ',',  'I', 'W', ':', 0xA0, 0x00, ',',
                     'x', 'M', 'L', ':',  0x20, 0x03, ',', 'M', 'N', ':',  0x04, 0x00,
                     ',', 'T', 'L', ':',  0xBC, 0x02, ',', 'T', 'N', ':',  0x02, 0x00};
    tCISPara p{};
    ASSERT_TRUE(decodeCisPara(data, p));
    EXPECT_EQ(p.uiIL, 300u);
    EXPECT_EQ(p.uiIW, 160u);
    EXPECT_EQ(p.uiML, 800u);
    EXPECT_EQ(p.uiMN, 4u);
    EXPECT_EQ(p.uiTL, 700u);
    EXPECT_EQ(p.uiTN, 2u);
}

TEST_F(DecoderTest, SensorParameterTagsCutShortOrUnknown) {
    tCISPara p{};
    EXPECT_TRUE(decodeCisPara({}, p)) << "no data leaves every field 0";
    EXPECT_EQ(p.uiIL, 0u);
    EXPECT_FALSE(decodeCisPara(Bytes{'I', 'L', ':', 0x2C}, p)) << "value cut short";
    // Without a colon, "IL" is no tag and is skipped, which is still success.
    EXPECT_TRUE(decodeCisPara(Bytes{'I', 'L'}, p)) << "no colon: not a tag";
    EXPECT_TRUE(decodeCisPara(Bytes{'I', 'X', ':', 1, 0, ',', 'T', 'N', ':', 5, 0}, p));
    EXPECT_EQ(p.uiTN, 5u) << "an unknown name is stepped over";
    // The same defaults that the driver puts in place when '6' gets an error reply.
    const tCISPara d = defaultCisPara();
    EXPECT_EQ(std::vector<unsigned>({d.uiIL, d.uiIW, d.uiML, d.uiMN, d.uiTL, d.uiTN}),
              std::vector<unsigned>({250, 150, 750, 3, 750, 1}));
}

TEST_F(DecoderTest, CurrencyTableAndFaceValues) {
    // Codes exist for 0 to 180. 181 and higher give an empty string.
    EXPECT_EQ(currencyCode(0), "test");
    EXPECT_EQ(currencyCode(3), "USD");
    EXPECT_EQ(currencyCode(9), "CAD");
    EXPECT_EQ(currencyCode(99), "LSL");
    EXPECT_EQ(currencyCode(177), "KGS");
    EXPECT_EQ(currencyCode(180), "BHD");
    EXPECT_EQ(currencyCode(181), "");
    EXPECT_EQ(currencyCode(255), "");
    // The low nibble of the value byte indexes this table, so indexes 13 to 15 give 0. Bit 0x80
    // multiplies the result by 10000.
    const unsigned faces[16] = {0, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 0, 0, 0};
    for (unsigned v = 0; v < 16; ++v) {
        EXPECT_EQ(faceValue(static_cast<std::uint8_t>(v)), faces[v]);
        EXPECT_EQ(faceValue(static_cast<std::uint8_t>(0x80 | v)), faces[v] * 10000);
    }
    EXPECT_EQ(versionLetter(0x00), '@');
    EXPECT_EQ(versionLetter(0x17), 'A');
    EXPECT_EQ(versionLetter(0xF0), 'G');
    char text[4];
    // The buffer holds 4 bytes, so "CNY_100A" is cut to "CNY_" and the call returns 4.
    EXPECT_EQ(denominationText(1, 0x17, text), 4u) << "cut at the end of the buffer";
    EXPECT_EQ(std::string(text, 4), "CNY_");
}

}  // namespace
}  // namespace kova::vr31
