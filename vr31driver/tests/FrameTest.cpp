// Frame building and checking of the module protocol against the protocol's worked examples.
#include <gtest/gtest.h>

#include <vector>

#include "frame/Frame.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::vr31 {
namespace {

using Bytes = std::vector<std::uint8_t>;

class FrameTest : public kova::testsupport::RootedTest {};

// The fields follow the command byte in this order: 16, 3, 5, 14, 7, 9 become 0x10 0x03 0x05 0x0E
// 0x07 0x09 in the worked example.
const FrameTime kMarch2016{16, 3, 5, 14, 7, 9};

// Cuts the frame to the length buildRequestFrame reports; a refused request gives an empty vector,
// which differs from every real frame.
Bytes request(std::uint8_t command, const Bytes& data, const FrameTime& time = kMarch2016) {
    RequestFrame frame;
    const auto n = buildRequestFrame(command, data, time, frame);
    return n ? Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(*n)) : Bytes{};
}

TEST_F(FrameTest, CommandVSentOnFifthOfMarch2016IsTheWorkedExample) {
    // DLE STX, L = 7 low byte first, 'V' = 0x56, the six time bytes and DLE ETX. The last byte is
    // the XOR of the 13 before it: 0x10^0x02^0x07^0x00^0x56 = 0x43, and the time bytes and DLE ETX
    // then carry it to 0x46.
    EXPECT_EQ(request('V', {}), (Bytes{0x10, 0x02, 0x07, 0x00, 0x56, 0x10, 0x03, 0x05, 0x0E, 0x07,
                                       0x09, 0x10, 0x03, 0x46}));
}

// A request frame is n + 14 bytes, so 241 data bytes give 255. 242 would need 256, and
// buildRequestFrame returns no length for them.
TEST_F(FrameTest, DataOf241BytesMakeA255ByteFrameAnd242AreRefused) {
    const Bytes frame = request('W', Bytes(241, 0xAA));
    ASSERT_EQ(frame.size(), 255u);
    EXPECT_EQ(frame[2], 248);  // L = n + 7, low byte first
    EXPECT_EQ(frame[3], 0);
    EXPECT_EQ(frame[252], kDle);
    EXPECT_EQ(frame[253], kEtx);
    EXPECT_EQ(frame[254], xorChecksum(std::span(frame.data(), 254)));
    RequestFrame out;
    EXPECT_FALSE(buildRequestFrame('W', Bytes(242, 0xAA), kMarch2016, out));
}

TEST_F(FrameTest, BytesOfValue0x10AreSentUnstuffed) {
    // The year 2016 puts 0x10 in byte 5; a 0x10 data byte and a length of 0x10 stay single.
    const Bytes frame = request('0', Bytes{0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10});
    // Nine data bytes plus 14 framing bytes, so no 0x10 was doubled.
    ASSERT_EQ(frame.size(), 9u + 14u);
    EXPECT_EQ(frame[2], 0x10);
    EXPECT_EQ(frame[5], 0x10);
    for (std::size_t i = 11; i < 20; ++i) EXPECT_EQ(frame[i], 0x10) << i;
    EXPECT_EQ(frame[20], kDle);
    EXPECT_EQ(frame[21], kEtx);
}

TEST_F(FrameTest, TheRepliedWorkedExampleIsFoundWithItsEmptyHeaderPayload) {
    // A reply has no time bytes. L = 8 covers the command and the 7-byte payload, the frame is L +
    // 7 = 15 bytes, and 0x2C is the XOR of the 14 bytes before it.
    const Bytes reply{0x10, 0x02, 0x08, 0x00, 0x56, 0x73, 0, 0, 0, 0, 0, 0, 0x10, 0x03, 0x2C};
    const auto view = findReplyFrame(reply, 'V');
    ASSERT_TRUE(view);
    EXPECT_EQ(view->payloadOffset, 5u);
    EXPECT_EQ(view->payloadLength, 7u);
    EXPECT_EQ(reply[view->payloadOffset], 's');
}

TEST_F(FrameTest, MalformedRepliesAreNotFound) {
    const Bytes good{0x10, 0x02, 0x08, 0x00, 0x56, 0x73, 0, 0, 0, 0, 0, 0, 0x10, 0x03, 0x2C};
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint8_t command;
    };
    Bytes badSum = good;
    badSum.back() ^= 1;
    Bytes noEtx = good;
    noEtx[13] = 0x04;
    Bytes longer = good;
    // A reply must end exactly after L + 7 bytes, so one trailing byte makes it fail.
    longer.push_back(0);
    Bytes zeroLength = good;
    zeroLength[2] = 0;
    const Case cases[] = {
        {"empty", {}, 'V'},
        {"three bytes", {0x10, 0x03, 0x2C}, 'V'},
        {"bad checksum", badSum, 'V'},
        {"other command", good, 'A'},
        {"no DLE ETX", noEtx, 'V'},
        {"more than L + 7", longer, 'V'},
        {"cut short", Bytes(good.begin(), good.end() - 1), 'V'},
        {"zero length", zeroLength, 'V'},
        {"no frame start", Bytes(good.begin() + 2, good.end()), 'V'},
    };
    for (const Case& c : cases) EXPECT_FALSE(findReplyFrame(c.bytes, c.command)) << c.what;
}

TEST_F(FrameTest, LeadingNoiseBeforeTheFrameIsSkipped) {
    // A 0x00 and a DLE not followed by STX come first. The frame starts at index 2, so its payload
    // is at 2 + 5 = 7.
    const Bytes reply{0x00, 0x10, 0x10, 0x02, 0x08, 0x00, 0x56, 0x73, 0,
                      0,    0,    0,    0,    0,    0x10, 0x03, 0x2C};
    const auto view = findReplyFrame(reply, 'V');
    ASSERT_TRUE(view);
    EXPECT_EQ(view->payloadOffset, 7u);
}

TEST_F(FrameTest, CrcXmodemCheckValueAndTheEndOfDownloadFrame) {
    const std::string check = "123456789";
    EXPECT_EQ(
        crc16Xmodem(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())),
        0x31C3);
    DownloadFrame frame;
    const auto n = buildDownloadFrame(0x1D, {}, frame);
    ASSERT_TRUE(n);
    // A download frame has L = 1 for the bare command, no time bytes, and two CRC bytes after DLE
    // ETX, which makes 9 bytes with no data.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(*n)),
              (Bytes{0x10, 0x02, 0x01, 0x00, 0x1D, 0x10, 0x03, 0x48, 0x24}));
}

TEST_F(FrameTest, DownloadFramesStopAt1024Bytes) {
    DownloadFrame frame;
    // 1015 data bytes + 9 framing bytes = 1024. One byte more is refused.
    EXPECT_EQ(buildDownloadFrame(0x1C, Bytes(1015, 1), frame), 1024u);
    EXPECT_FALSE(buildDownloadFrame(0x1C, Bytes(1016, 1), frame));
    // These bytes come from the 1015-byte build, so the refused build left the frame as it was.
    EXPECT_EQ(frame[2], 0xF8);  // L = 1016 = 0x3F8, low byte first
    EXPECT_EQ(frame[3], 0x03);
}

}  // namespace
}  // namespace kova::vr31
