// The serial port on a real pseudo-terminal through the echo device: the read that waits up to
// its time-out for the first byte and then only for pauses shorter than the inter-chunk time-out,
// the communications calls, and what a closed port answers.
#include <chrono>
#include <functional>

#include "SerialFixture.h"
#include "kova/testsupport/Pty.h"
#include "linkhost/serial/SerialPort.h"

namespace linkhost {
namespace {

using kova::testsupport::waitUntil;
using testing::kPort;
using testing::kReadWrite;
using testing::SerialTest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
namespace err = kova::err;

// The two helpers below assert inside themselves, so a failed open or a wait that never ends is
// reported at the call and the helper returns at once.
class SerialPortTest : public SerialTest {
  protected:
    void Open(CSerialPort& port) {
        ASSERT_EQ(port.Open(kPort, kReadWrite, 0, true), err::kSuccess);
    }
    // Polls until the port counts exactly `count` bytes, so a read that follows finds everything
    // the device sent already queued rather than racing its arrival.
    void WaitAvailable(CSerialPort& port, std::int32_t count) {
        ASSERT_TRUE(waitUntil([&] { return port.BytesAvailable() == count; }));
    }
};

TEST_F(SerialPortTest, ReadWaitsForTheFirstByteThenOnlyForShortPauses) {
    // One row per case: `interChunk` goes to SetReadTimeout, `timeout` is the read's own wait,
    // `length` the buffer size, and `atLeast` only a lower bound on the read's duration.
    struct Case {
        const char* name;
        kova::sim::EchoOptions device;  // how the device answers what the port writes
        std::string waiting;            // bytes the device sent before the read
        std::string written;            // bytes the port writes for the device to echo
        std::uint32_t interChunk;
        std::uint32_t timeout;
        std::uint32_t length;
        kova::ErrorCode result;
        std::size_t bytes;
        milliseconds atLeast;
    } cases[] = {
        {"nothing arrives", {}, "", "", 100, 500, 10, err::kTimeout, 0, milliseconds(450)},
        {"four bytes, then quiet",
         {},
         "abcd",
         "",
         100,
         500,
         10,
         err::kSuccess,
         4,
         milliseconds(90)},
        {"time-out 0 and nothing there", {}, "", "", 100, 0, 10, err::kSuccess, 0, milliseconds(0)},
        {"time-out 0 takes what is there",
         {},
         "xyz",
         "",
         100,
         0,
         10,
         err::kSuccess,
         3,
         milliseconds(0)},
        {"late first byte, short pauses",
         {0, true, milliseconds(300), 3, milliseconds(30)},
         "",
         "abcdefghijkl",
         300,
         3000,
         12,
         err::kSuccess,
         12,
         milliseconds(250)},
        {"a long pause ends the read",
         {0, true, milliseconds(0), 3, milliseconds(900)},
         "",
         "abcdefghijkl",
         300,
         3000,
         12,
         err::kSuccess,
         3,
         milliseconds(250)},
    };
    // In "late first byte, short pauses" the gaps stay below the 300 ms inter-chunk limit, so all
    // 12 bytes arrive; in "a long pause ends the read" the first 3-byte piece is followed by a
    // longer gap, so the read succeeds with 3. With nothing there, time-out 500 gives kTimeout
    // after at least 450 ms, while time-out 0 returns at once with success and whatever is queued.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Echo builds a device only when none exists, so the old one must go first or every case
        // would keep the first case's options.
        StopEcho();
        Echo(c.device);
        // A fresh port per case, so no bytes or settings carry over from the previous case.
        CSerialPort port;
        Open(port);
        ASSERT_EQ(port.SetReadTimeout(c.interChunk), err::kSuccess);
        if (!c.waiting.empty()) {
            Send(c.waiting);
            WaitAvailable(port, static_cast<std::int32_t>(c.waiting.size()));
        }
        // `n` first receives the write count and is then overwritten by the read.
        std::uint32_t n = 0;
        if (!c.written.empty()) {
            ASSERT_EQ(port.StreamWrite(c.written.data(),
                                       static_cast<std::uint32_t>(c.written.size()), &n, 5000, 0),
                      err::kSuccess);
        }
        std::string buffer(c.length, '\0');
        const auto start = Clock::now();
        EXPECT_EQ(port.StreamRead(buffer.data(), c.length, &n, c.timeout, 0, nullptr), c.result);
        const auto elapsed = Clock::now() - start;
        EXPECT_EQ(n, c.bytes);
        // Expected bytes are the queued ones followed by the echoed ones, cut to the case's count;
        // the buffer is compared only up to `n`.
        EXPECT_EQ(buffer.substr(0, n), (c.waiting + c.written).substr(0, c.bytes));
        EXPECT_GE(elapsed, c.atLeast);
    }
}

TEST_F(SerialPortTest, ControlBytesPassBothWaysOnALineLeftAtTheSystemDefaults) {
    Echo({.echo = true});
    // The line keeps the system's default settings, so these bytes can pass unchanged only through
    // what the port itself does to the line.
    ASSERT_TRUE(kova::testsupport::hasSystemDefaultSettings(m_echo->linePath()));
    CSerialPort port;
    Open(port);
    // XON, XOFF, CR, LF, the interrupt, end-of-file and erase characters of a cooked tty.
    const std::string touchy("\x11\x13\r\n\x03\x04\x7f", 7);
    Send(touchy);
    WaitAvailable(port, static_cast<std::int32_t>(touchy.size()));
    std::string got(touchy.size(), '\0');
    std::uint32_t n = 0;
    ASSERT_EQ(port.StreamRead(got.data(), 7, &n, 1000, 0, nullptr), err::kSuccess);
    EXPECT_EQ(got.substr(0, n), touchy);
    ASSERT_EQ(port.StreamWrite(touchy.data(), 7, &n, 5000, 0), err::kSuccess);
    // Waits up to 5 s for the device to have all 7 bytes before comparing them.
    ASSERT_TRUE(m_echo->waitReceived(touchy.size(), std::chrono::seconds(5)));
    const auto received = m_echo->received();
    EXPECT_EQ(std::string(received.begin(), received.end()), touchy);
}

// Asked values below 100 become 100 and larger ones stay, e.g. 50 gives 100 and 101 gives 101; the
// kept value also becomes the read-total constant, with both other read fields at kMaxDword.
TEST_F(SerialPortTest, TheInterChunkTimeOutIsNeverBelow100AndBecomesTheReadConstant) {
    Echo();
    CSerialPort port;
    Open(port);
    struct Case {
        std::uint32_t asked;
        std::uint32_t kept;
    } cases[] = {{0, 100}, {50, 100}, {100, 100}, {101, 101}, {250, 250}};
    for (const auto& c : cases) {
        ASSERT_EQ(port.SetReadTimeout(c.asked), err::kSuccess);
        EXPECT_EQ(port.GetReadTimeout(), c.kept);
        kova::io::CommTimeouts applied;
        ASSERT_EQ(port.GetCommTimeouts(&applied), err::kSuccess);
        EXPECT_EQ(applied.readTotalTimeoutConstant, c.kept);
        EXPECT_EQ(applied.readIntervalTimeout, kova::io::kMaxDword);
        EXPECT_EQ(applied.readTotalTimeoutMultiplier, kova::io::kMaxDword);
    }
}

TEST_F(SerialPortTest, LineSettingsEventsAndPurge) {
    Echo();
    CSerialPort port;
    Open(port);
    // Reads the current state first, so that only the baud rate changes in what is written back.
    kova::io::Dcb dcb;
    ASSERT_EQ(port.GetCommState(&dcb), err::kSuccess);
    dcb.baudRate = 19200;
    ASSERT_EQ(port.SetCommState(dcb), err::kSuccess);
    kova::io::Dcb back;
    ASSERT_EQ(port.GetCommState(&back), err::kSuccess);
    EXPECT_EQ(back.baudRate, 19200u);
    EXPECT_EQ(port.SetupComm(4096, 4096), err::kSuccess);

    ASSERT_EQ(port.SetCommMask(kova::io::kEvRxChar), err::kSuccess);
    kova::io::Overlapped overlapped(
        kova::sync::Event::create(kova::sync::ResetMode::Manual, false));
    std::uint32_t mask = 0;
    // The wait is armed before any byte is sent; either a pending wait or an immediate success is
    // accepted.
    const kova::ErrorCode waiting = port.WaitCommEvent(&mask, &overlapped);
    EXPECT_TRUE(waiting == err::kIoPending || waiting == err::kSuccess) << waiting;
    // Sending only now makes the arriving bytes the ones that signal the manual-reset event.
    Send("abc");
    ASSERT_EQ(kova::sync::waitForSingle(overlapped.event, 5000), kova::sync::kWaitObject0);
    EXPECT_EQ(mask, kova::io::kEvRxChar);

    // All 3 bytes must be queued before the purge, or a late byte could arrive after it and break
    // the count of 0.
    WaitAvailable(port, 3);
    port.ClearReceiveBuffer();
    EXPECT_EQ(port.BytesAvailable(), 0);
}

TEST_F(SerialPortTest, AClosedPortAnswersSixToEverySerialOperation) {
    CSerialPort port;
    kova::io::Dcb dcb;
    kova::io::CommTimeouts timeouts;
    std::uint32_t mask = 0;
    // The port was never opened; each call must return kInvalidHandle.
    const std::function<kova::ErrorCode()> calls[] = {
        [&] { return port.WaitCommEvent(&mask, nullptr); },
        [&] { return port.SetCommMask(kova::io::kEvRxChar); },
        [&] { return port.GetCommState(&dcb); },
        [&] { return port.SetCommState(dcb); },
        [&] { return port.GetCommTimeouts(&timeouts); },
        [&] { return port.SetCommTimeouts(timeouts); },
        [&] { return port.SetupComm(1024, 1024); },
        [&] { return port.ClearCommBreak(); },
        [&] { return port.SetReadTimeout(200); },
    };
    for (const auto& call : calls) EXPECT_EQ(call(), err::kInvalidHandle);
    // The count and purge have no error code to return, but must still work on a closed port: 0
    // bytes and no failure.
    EXPECT_EQ(port.BytesAvailable(), 0);
    port.ClearReceiveBuffer();
    char buffer[4];
    std::uint32_t n = 0;
    EXPECT_EQ(port.StreamRead(buffer, 4, &n, 100, 0, nullptr), err::kInvalidHandle);
    // LogTexts closes the trace first; no line may mention "error", so these closed-port answers
    // leave nothing in the log.
    const auto texts = LogTexts();
    EXPECT_EQ(
        std::count_if(texts.begin(), texts.end(),
                      [](const std::string& t) { return t.find("error") != std::string::npos; }),
        0);
    EXPECT_EQ(std::string(port.GetClassName()), "CSerialPort");
}

}  // namespace
}  // namespace linkhost
