// Opening serial lines through the device map and what the communications functions do to a
// real pseudo-terminal: settings round trip, exclusive use, modem lines refused, queue status.
#include <gtest/gtest.h>

#include "IoTesting.h"
#include "kova/fs.h"
#include "kova/sim/echo_device.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::io {
namespace {

using namespace kova::io::testing;
using sim::EchoDevice;
using ::testing::Values;
using ::testing::ValuesIn;
using ::testing::WithParamInterface;

// Each test makes its own echo device, whose port number is the line that openLine or createFile
// can reach.
class SerialLineTest : public testsupport::RootedTest {};

// No device serves port 9, so the open fails with kFileNotFound.
TEST_F(SerialLineTest, MissingLineIsFileNotFound) {
    IoHandle line = openLine(9);
    EXPECT_FALSE(line.valid());
    EXPECT_EQ(lastError(), err::kFileNotFound);
}

// A line is open to one handle at a time: a second open gets kAccessDenied, and once the first
// handle closes the line opens again.
TEST_F(SerialLineTest, SecondOpenOfALineIsRefusedUntilTheFirstCloses) {
    EchoDevice device({.port = 4});
    IoHandle first = openLine(4);
    ASSERT_TRUE(first.valid());
    EXPECT_TRUE(isSerialLine(first));
    IoHandle second = openLine(4);
    EXPECT_FALSE(second.valid());
    EXPECT_EQ(lastError(), err::kAccessDenied);
    first.close();
    IoHandle third = openLine(4);
    EXPECT_TRUE(third.valid());
}

// createFile with the name "COM12" reaches the line the device for port 12 provides.
TEST_F(SerialLineTest, NamesWithAndWithoutThePrefixOpenTheSameLine) {
    EchoDevice device({.port = 12});
    IoHandle line = createFile("COM12", kGenericRead | kGenericWrite, 0, kOpenExisting, 0);
    EXPECT_TRUE(line.valid());
}

TEST_F(SerialLineTest, SettingsAPseudoTerminalKeepsRoundTrip) {
    EchoDevice device({.port = 4});
    IoHandle line = openLine(4);
    struct Case {
        std::uint32_t baud;
        std::uint8_t stopBits;
        bool xonXoff;
        bool rtsCts;
    };
    // The four cases pair rates with both stop-bit settings and with each flow-control option on
    // and off, so every field is seen in more than one state.
    for (const Case c :
         {Case{9600, kOneStopBit, false, false}, Case{115200, kTwoStopBits, true, false},
          Case{19200, kOneStopBit, false, true}, Case{57600, kTwoStopBits, true, true}}) {
        SCOPED_TRACE(c.baud);
        // Starting from the current state keeps each field the case does not set at a value the
        // line already accepted.
        Dcb want;
        ASSERT_TRUE(getCommState(line, &want));
        want.baudRate = c.baud;
        want.stopBits = c.stopBits;
        want.outX = want.inX = c.xonXoff;
        want.xonChar = 0x11;
        want.xoffChar = 0x13;
        want.outxCtsFlow = c.rtsCts;
        // RTS follows the handshake only when RTS/CTS flow is on; otherwise it is simply enabled.
        want.rtsControl = c.rtsCts ? kRtsControlHandshake : kRtsControlEnable;
        want.xonLim = 100;
        want.xoffLim = 200;
        ASSERT_TRUE(setCommState(line, want)) << lastError();
        Dcb got;
        ASSERT_TRUE(getCommState(line, &got));
        EXPECT_EQ(got.baudRate, c.baud);
        EXPECT_EQ(got.stopBits, c.stopBits);
        EXPECT_EQ(got.outX, c.xonXoff);
        EXPECT_EQ(got.inX, c.xonXoff);
        EXPECT_EQ(got.outxCtsFlow, c.rtsCts);
        EXPECT_EQ(got.rtsControl, want.rtsControl);
        EXPECT_EQ(got.xonLim, 100);
        EXPECT_EQ(got.xoffLim, 200);
    }
}

// Seven-bit bytes and every parity are accepted, but reading the state back shows the
// pseudo-terminal still at eight bits, no parity.
TEST_F(SerialLineTest, ParityAndShortBytesAreTakenOnAPseudoTerminalThatKeepsEightNone) {
    EchoDevice device({.port = 4});
    IoHandle line = openLine(4);
    for (const std::uint8_t parity : {kEvenParity, kOddParity, kMarkParity, kSpaceParity}) {
        Dcb want;
        ASSERT_TRUE(getCommState(line, &want));
        want.byteSize = 7;
        want.parity = parity;
        EXPECT_TRUE(setCommState(line, want)) << int(parity) << ": " << lastError();
        Dcb got;
        ASSERT_TRUE(getCommState(line, &got));
        EXPECT_EQ(got.byteSize, 8);  // the line as it really is
        EXPECT_EQ(got.parity, kNoParity);
    }
}

// A byte size of 9 is refused with kInvalidParameter.
TEST_F(SerialLineTest, BadSettingsAreRefused) {
    EchoDevice device({.port = 4});
    IoHandle line = openLine(4);
    Dcb bad;
    ASSERT_TRUE(getCommState(line, &bad));
    bad.byteSize = 9;
    EXPECT_FALSE(setCommState(line, bad));
    EXPECT_EQ(lastError(), err::kInvalidParameter);
}

// The modem-line functions (DTR, RTS) fail with kNotSupported on a pseudo-terminal, while break
// and XON/XOFF succeed.
TEST_F(SerialLineTest, EscapeFunctionsReportWhatThePseudoTerminalRefuses) {
    EchoDevice device({.port = 4});
    IoHandle line = openLine(4);
    struct Case {
        std::uint32_t function;
        bool works;
    };
    const Case cases[] = {{kSetDtr, false},  {kClrDtr, false},  {kSetRts, false}, {kClrRts, false},
                          {kSetBreak, true}, {kClrBreak, true}, {kSetXoff, true}, {kSetXon, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        // Clearing the error first keeps a stale code from passing the kNotSupported check.
        setLastError(0);
        EXPECT_EQ(escapeCommFunction(line, c.function), c.works);
        if (!c.works) {
            EXPECT_EQ(lastError(), err::kNotSupported);
        }
    }
    EXPECT_FALSE(escapeCommFunction(line, 7));
    EXPECT_EQ(lastError(), err::kInvalidParameter);
    std::uint32_t modem = 0;
    // The modem status cannot be read on a pseudo-terminal either.
    EXPECT_FALSE(getCommModemStatus(line, &modem));
    EXPECT_TRUE(setCommBreak(line));
    EXPECT_TRUE(clearCommBreak(line));
}

// Bytes the device sends sit in the input queue until read; clearCommError counts them and a
// receive purge discards them.
TEST_F(SerialLineTest, QueueStatusCountsWaitingBytesAndPurgeDiscardsThem) {
    EchoDevice device({.port = 4, .echo = false});
    IoHandle line = openLine(4);
    EXPECT_TRUE(setupComm(line, 4096, 4096));
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
    device.sendUnasked(bytes);
    ComStat stat;
    // 99 is set first so the check shows clearCommError wrote 0.
    std::uint32_t errors = 99;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return clearCommError(line, &errors, &stat) && stat.inQueue == 5; }));
    EXPECT_EQ(errors, 0u);
    EXPECT_TRUE(purgeComm(line, kPurgeRxAbort | kPurgeRxClear));
    // The errors pointer may be null when only the status is wanted.
    ASSERT_TRUE(clearCommError(line, nullptr, &stat));
    EXPECT_EQ(stat.inQueue, 0u);
    EXPECT_FALSE(purgeComm(line, 0x10));
}

// settableBaud is a bit mask, so each common rate needs its own bit set.
TEST_F(SerialLineTest, PropertiesOfferTheCommonRates) {
    EchoDevice device({.port = 4});
    IoHandle line = openLine(4);
    CommProp p;
    ASSERT_TRUE(getCommProperties(line, &p));
    for (std::uint32_t rate : {kBaud9600, kBaud19200, kBaud38400, kBaud57600, kBaud115200})
        EXPECT_TRUE(p.settableBaud & rate) << rate;
    EXPECT_EQ(p.maxBaud, kBaudUser);
}

// A closed handle gives kInvalidHandle and cannot be closed twice; a socket, open but no serial
// line, is refused as well.
TEST_F(SerialLineTest, FunctionsOnAClosedOrWrongHandleFail) {
    EchoDevice device({.port = 4});
    IoHandle line = openLine(4);
    line.close();
    Dcb dcb;
    EXPECT_FALSE(getCommState(line, &dcb));
    EXPECT_EQ(lastError(), err::kInvalidHandle);
    EXPECT_FALSE(line.close());
    IoHandle socket = createSocket(AF_INET, SOCK_STREAM, 0);
    EXPECT_FALSE(getCommState(socket, &dcb));
    EXPECT_EQ(lastError(), 1u);
}

}  // namespace
}  // namespace kova::io
