// A line whose tty was left at the system's default (cooked) settings, as a port nobody has set
// up: opened as a serial line it is raw, so that every byte passes both ways unchanged; only the
// DCB turns flow control and parity checking on; and any baud rate reaches the tty.
//
// What a pseudo-terminal can show of a rate: the tty keeps the number the line was set to (read
// back through termios2) and reports it; it does not pace the bytes by it, so timing at a rate
// cannot be observed, and both ends of a pty pass bytes whatever their rates.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

#include "SerialTesting.h"
#include "kova/fs.h"
#include "kova/io/line_rate.h"
#include "kova/testsupport/Pty.h"

namespace kova::io {
namespace {

using namespace kova::io::testing;
using Bytes = std::vector<std::uint8_t>;

// The tty settings of the line, read on a descriptor of its own.
termios lineSettings() {
    termios t{};
    const int fd = ::open(fs::comPortPath(kPort).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    ::close(fd);
    return t;
}

std::uint32_t ttyRate() {
    const int fd = ::open(fs::comPortPath(kPort).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    const std::uint32_t rate = lineRate(fd);
    ::close(fd);
    return rate;
}

class DefaultLineTest : public SerialIoTest {
  protected:
    void SetUp() override {
        device_.emplace(sim::EchoOptions{.port = kPort, .echo = false});
        ASSERT_TRUE(testsupport::hasSystemDefaultSettings(device_->linePath()));
        line_ = openLine(kPort, false);
        ASSERT_TRUE(line_.valid()) << lastError();
    }
    // What the line reads of `bytes` sent by the device.
    Bytes receive(const Bytes& bytes) {
        device_->sendUnasked(bytes);
        EXPECT_TRUE(setCommTimeouts(line_, CommTimeouts{0, 0, 2000, 0, 2000}));
        Bytes got(bytes.size());
        std::uint32_t n = 0;
        EXPECT_TRUE(readFile(line_, got.data(), static_cast<std::uint32_t>(got.size()), &n))
            << lastError();
        got.resize(n);
        return got;
    }
    // What the device receives of `bytes` written by the line.
    Bytes transmit(const Bytes& bytes) {
        const std::size_t before = device_->received().size();
        std::uint32_t n = 0;
        EXPECT_TRUE(writeFile(line_, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &n));
        device_->waitReceived(before + bytes.size(), 2s);
        const Bytes all = device_->received();
        return Bytes(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }
};

// XON, XOFF, CR, LF, the signal, editing and end-of-file characters of a cooked tty, and bytes
// with the eighth bit set.
const Bytes kTouchyBytes{0x11, 0x13, 0x0D, 0x0A, 0x03, 0x1C, 0x1A, 0x04, 0x7F, 0x15,
                         0x17, 0x16, 0x12, 0x0F, 0x09, 0x00, 0x80, 0xFF, 0x10, 0x02};

TEST_F(DefaultLineTest, BytesPassUnchangedBothWaysAfterOpenAndAfterASettingsRoundTrip) {
    for (const bool roundTrip : {false, true}) {
        SCOPED_TRACE(roundTrip ? "after getCommState and setCommState" : "as opened");
        if (roundTrip) {
            // What a driver does: read the settings, change the rate, write them back.
            Dcb dcb;
            ASSERT_TRUE(getCommState(line_, &dcb));
            dcb.baudRate = 19200;
            ASSERT_TRUE(setCommState(line_, dcb)) << lastError();
        }
        EXPECT_EQ(receive(kTouchyBytes), kTouchyBytes);
        EXPECT_EQ(transmit(kTouchyBytes), kTouchyBytes);
    }
}

TEST_F(DefaultLineTest, TheOpenedLineHasNoFeatureOnAndSaysSo) {
    const termios t = lineSettings();
    struct Flag {
        const char* name;
        tcflag_t termios::*field;
        tcflag_t bits;
    };
    const Flag flags[] = {
        {"ICANON", &termios::c_lflag, ICANON}, {"ECHO", &termios::c_lflag, ECHO},
        {"ISIG", &termios::c_lflag, ISIG},     {"IEXTEN", &termios::c_lflag, IEXTEN},
        {"IXON", &termios::c_iflag, IXON},     {"IXOFF", &termios::c_iflag, IXOFF},
        {"ICRNL", &termios::c_iflag, ICRNL},   {"INLCR", &termios::c_iflag, INLCR},
        {"IGNCR", &termios::c_iflag, IGNCR},   {"ISTRIP", &termios::c_iflag, ISTRIP},
        {"INPCK", &termios::c_iflag, INPCK},   {"OPOST", &termios::c_oflag, OPOST},
        {"ONLCR", &termios::c_oflag, ONLCR},   {"CRTSCTS", &termios::c_cflag, CRTSCTS},
    };
    for (const Flag& f : flags) EXPECT_EQ(t.*f.field & f.bits, 0u) << f.name;
    Dcb dcb;
    ASSERT_TRUE(getCommState(line_, &dcb));
    EXPECT_EQ(dcb.outX, 0);
    EXPECT_EQ(dcb.inX, 0);
    EXPECT_EQ(dcb.parityCheck, 0);
    EXPECT_EQ(dcb.outxCtsFlow, 0);
}

TEST_F(DefaultLineTest, OnlyTheDcbTurnsFlowControlAndParityCheckingOn) {
    struct Case {
        const char* name;
        std::uint8_t Dcb::*field;
        tcflag_t termios::*flags;
        tcflag_t bit;
    };
    const Case cases[] = {
        {"fOutX", &Dcb::outX, &termios::c_iflag, IXON},
        {"fInX", &Dcb::inX, &termios::c_iflag, IXOFF},
        {"fParity", &Dcb::parityCheck, &termios::c_iflag, INPCK},
        {"fOutxCtsFlow", &Dcb::outxCtsFlow, &termios::c_cflag, CRTSCTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::uint8_t on : {1, 0}) {
            Dcb dcb;
            ASSERT_TRUE(getCommState(line_, &dcb));
            dcb.*c.field = on;
            ASSERT_TRUE(setCommState(line_, dcb)) << lastError();
            EXPECT_EQ((lineSettings().*c.flags & c.bit) != 0, on == 1);
        }
    }
}

TEST_F(DefaultLineTest, AnyRateReachesTheLineAndReadsBack) {
    CommProp properties;
    ASSERT_TRUE(getCommProperties(line_, &properties));
    EXPECT_TRUE(properties.settableBaud & kBaudUser);
    // Rates without a termios constant between ones with, so that each change is seen.
    for (const std::uint32_t rate : {250000u, 19200u, 14400u, 31250u, 115200u, 1234567u}) {
        SCOPED_TRACE(rate);
        Dcb dcb;
        ASSERT_TRUE(getCommState(line_, &dcb));
        dcb.baudRate = rate;
        ASSERT_TRUE(setCommState(line_, dcb)) << lastError();
        EXPECT_EQ(ttyRate(), rate);
        Dcb back;
        ASSERT_TRUE(getCommState(line_, &back));
        EXPECT_EQ(back.baudRate, rate);
        EXPECT_EQ(receive({0x11, 0x13, 0x0D}), (Bytes{0x11, 0x13, 0x0D}));
    }
}

TEST_F(DefaultLineTest, ALineReopenedKeepsItsRateWithoutAConstant) {
    Dcb dcb;
    ASSERT_TRUE(getCommState(line_, &dcb));
    dcb.baudRate = 250000;
    ASSERT_TRUE(setCommState(line_, dcb)) << lastError();
    line_.close();
    line_ = openLine(kPort, false);
    ASSERT_TRUE(line_.valid());
    Dcb reopened;
    ASSERT_TRUE(getCommState(line_, &reopened));
    EXPECT_EQ(reopened.baudRate, 250000u);
    EXPECT_EQ(ttyRate(), 250000u);
}

}  // namespace
}  // namespace kova::io
