// DCB <-> termios: every setting survives the trip there and back, values out of range are
// refused, and the pty's forced framing is told apart from a real difference.
#include "kova/io/termios_map.h"

#include <gtest/gtest.h>

#include "kova/testsupport/TempRoot.h"

namespace kova::io {
namespace {

// Adds nothing to RootedTest; it is the shared fixture of the mapping tests.
class TermiosMapTest : public testsupport::RootedTest {};

// Compares ten line and flow fields; rtsControl and dtrControl are left out, so the round trip is
// checked on them only by the range test.
bool sameLineSettings(const Dcb& a, const Dcb& b) {
    return a.baudRate == b.baudRate && a.byteSize == b.byteSize && a.parity == b.parity &&
           a.stopBits == b.stopBits && a.parityCheck == b.parityCheck &&
           a.outxCtsFlow == b.outxCtsFlow && a.outX == b.outX && a.inX == b.inX &&
           a.xonChar == b.xonChar && a.xoffChar == b.xoffChar;
}

// Sets only rate, data bits, parity and stop bits; every other field keeps Dcb's defaults.
Dcb dcb(std::uint32_t baud, std::uint8_t bits, std::uint8_t parity, std::uint8_t stop) {
    Dcb d;
    d.baudRate = baud;
    d.byteSize = bits;
    d.parity = parity;
    d.stopBits = stop;
    return d;
}

TEST_F(TermiosMapTest, LineSettingsRoundTrip) {
    // Covers 5 to 8 data bits, all five parity kinds, one and two stop bits, and a rate as high as
    // 4000000.
    std::vector<Dcb> cases = {
        dcb(9600, 8, kNoParity, kOneStopBit),     dcb(19200, 7, kEvenParity, kOneStopBit),
        dcb(115200, 8, kOddParity, kTwoStopBits), dcb(57600, 5, kMarkParity, kOneStopBit),
        dcb(2400, 6, kSpaceParity, kTwoStopBits), dcb(4000000, 8, kNoParity, kOneStopBit),
    };
    // A case with CTS output flow, RTS handshake, XON/XOFF in both directions with set characters,
    // and parity checking.
    Dcb flow = dcb(38400, 8, kNoParity, kOneStopBit);
    flow.outxCtsFlow = 1;
    flow.rtsControl = kRtsControlHandshake;
    flow.outX = 1;
    flow.inX = 1;
    flow.xonChar = 0x21;
    flow.xoffChar = 0x23;
    flow.parityCheck = 1;
    cases.push_back(flow);
    for (const auto& want : cases) {
        SCOPED_TRACE(testing::Message() << want.baudRate << " " << int(want.byteSize) << " p"
                                        << int(want.parity) << " s" << int(want.stopBits));
        termios t{};
        // termiosFromDcb returns 0 on success and an error code otherwise.
        ASSERT_EQ(termiosFromDcb(want, &t), 0u);
        Dcb got;
        dcbFromTermios(t, &got);
        EXPECT_TRUE(sameLineSettings(got, want));
    }
}

TEST_F(TermiosMapTest, SettingsMakeARawLine) {
    // Everything a cooked tty may have on.
    termios t{};
    // Starts from a cooked line with flags in all four flag fields so the mapping must clear them
    // rather than rely on a zeroed termios.
    t.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | ISIG | IEXTEN | TOSTOP;
    t.c_iflag = ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY | ISTRIP | INPCK | IUTF8 | BRKINT;
    t.c_oflag = OPOST | ONLCR | OCRNL;
    t.c_cflag = CRTSCTS;
    // A default Dcb must clear every local, input and output flag and CRTSCTS, and set CLOCAL and
    // CREAD.
    ASSERT_EQ(termiosFromDcb(Dcb{}, &t), 0u);
    EXPECT_EQ(t.c_lflag, 0u);
    EXPECT_EQ(t.c_iflag, 0u);
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_TRUE(t.c_cflag & CREAD);
    // VMIN 1 with VTIME 0 makes a read return as soon as one byte is there, with no inter-byte
    // timer.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST_F(TermiosMapTest, OneAndAHalfStopBitsAreTakenAsTwo) {
    termios t{};
    // termios has only one or two stop bits (CSTOPB), so one and a half reads back as two.
    ASSERT_EQ(termiosFromDcb(dcb(9600, 8, kNoParity, kOne5StopBits), &t), 0u);
    Dcb got;
    dcbFromTermios(t, &got);
    EXPECT_EQ(got.stopBits, kTwoStopBits);
}

TEST_F(TermiosMapTest, ValuesOutOfRangeAreRefused) {
    Dcb rts = dcb(9600, 8, kNoParity, kOneStopBit);
    rts.rtsControl = 4;
    Dcb dtr = dcb(9600, 8, kNoParity, kOneStopBit);
    dtr.dtrControl = 3;
    // Refused: 4 and 9 data bits, parity 5, stop bits 3, a zero rate, and the RTS and DTR control
    // values set above.
    const Dcb cases[] = {dcb(9600, 4, kNoParity, kOneStopBit),
                         dcb(9600, 9, kNoParity, kOneStopBit),
                         dcb(9600, 8, 5, kOneStopBit),
                         dcb(9600, 8, kNoParity, 3),
                         dcb(0, 8, kNoParity, kOneStopBit),
                         rts,
                         dtr};
    for (const auto& d : cases) {
        termios t{};
        EXPECT_EQ(termiosFromDcb(d, &t), err::kInvalidParameter);
    }
}

TEST_F(TermiosMapTest, ARateWithoutAConstantIsLeftToTheLineRate) {
    for (const std::uint32_t rate : {14400u, 250000u, 31250u}) {
        termios t{};
        // Rates with no Bxxx constant are still accepted.
        ASSERT_EQ(termiosFromDcb(dcb(rate, 8, kNoParity, kOneStopBit), &t), 0u) << rate;
        // The output speed is left as BOTHER (CBAUDEX), the value for a rate given outside the
        // constants.
        EXPECT_EQ(cfgetospeed(&t), speed_t{CBAUDEX}) << "BOTHER";
        Dcb got;
        dcbFromTermios(t, &got);
        // Reading back gives baudRate 0, since the termios holds no rate dcbFromTermios can
        // recover.
        EXPECT_EQ(got.baudRate, 0u);
    }
}

TEST_F(TermiosMapTest, PtyForcedFramingIsNotADifference) {
    termios wanted{};
    ASSERT_EQ(termiosFromDcb(dcb(9600, 7, kEvenParity, kOneStopBit), &wanted), 0u);
    termios forced = wanted;
    // A pty forcing 8 bits and no parity in place of 7 bits even parity does not count as a
    // difference.
    forced.c_cflag = (forced.c_cflag & ~(CSIZE | PARENB)) | CS8;
    EXPECT_TRUE(onlyPtyForcedDifferences(wanted, forced));
    termios slower = forced;
    // A different output speed is a real difference.
    cfsetospeed(&slower, B1200);
    EXPECT_FALSE(onlyPtyForcedDifferences(wanted, slower));
    termios stopBits = forced;
    // Adding a second stop bit is a real difference too; only data size and parity are excused.
    stopBits.c_cflag |= CSTOPB;
    EXPECT_FALSE(onlyPtyForcedDifferences(wanted, stopBits));
}

}  // namespace
}  // namespace kova::io
