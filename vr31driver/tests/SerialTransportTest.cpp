// The serial line of the module link on a real pseudo-terminal (the echo device): reads in the
// protocol's pieces, what is read along and kept, what the purge before a write discards, and
// the read time-outs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kova/sim/echo_device.h"
#include "kova/testsupport/TempRoot.h"
#include "link/SerialTransport.h"

namespace kova::vr31 {
namespace {

using namespace std::chrono_literals;

constexpr int kPort = 7;

class SerialTransportTest : public testsupport::RootedTest {
  protected:
    void open(const sim::EchoOptions& options) {
        device_.emplace(options);
        ASSERT_TRUE(line_.open(SerialSettings{.port = kPort}));
    }
    void sendUnasked(std::string_view text) {
        device_->sendUnasked(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    // Reads exactly `n` bytes; the text read, or "<failed>".
    std::string readExact(std::size_t n, std::uint32_t timeoutMs = 1000,
                          std::size_t readAlong = 0) {
        std::array<std::uint8_t, 64> buffer{};
        if (!line_.readExact(std::span(buffer).first(n), timeoutMs, readAlong)) return "<failed>";
        return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    bool write(std::string_view text, bool afterAnswer = false) {
        const auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        return afterAnswer ? line_.writeAfterAnswer(bytes, 1000) : line_.write(bytes, 1000);
    }
    // Waits until the line's input queue holds `count` bytes, so that one read can see them all.
    void awaitWaiting(int count) {
        const int fd = ::open(device_->linePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(testsupport::waitUntil([&] {
            int waiting = 0;
            return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= count;
        }));
        ::close(fd);
    }

    std::optional<sim::EchoDevice> device_;
    SerialTransport line_;
};

TEST_F(SerialTransportTest, AReplyInOneBurstIsReadInThePiecesAsked) {
    open({.port = kPort});
    ASSERT_TRUE(write("0123456789abcde"));
    EXPECT_EQ(readExact(2), "01");
    EXPECT_EQ(readExact(2, 1000, 11), "23");
    EXPECT_EQ(readExact(10), "456789abcd");
    EXPECT_EQ(readExact(1), "e");
}

TEST_F(SerialTransportTest, WhatFollowsAFrameStaysOnTheLineForTheNextProgram) {
    open({.port = kPort, .echo = false});
    sendUnasked("ABCDxy");
    EXPECT_EQ(readExact(2, 1000, 2), "AB");
    EXPECT_EQ(readExact(2), "CD");
    line_.close();  // as a program that ends here
    ASSERT_TRUE(line_.open(SerialSettings{.port = kPort}));
    EXPECT_EQ(readExact(2), "xy");
}

TEST_F(SerialTransportTest, BytesReadAlongBehindAnAnswerAreKeptForTheNextRead) {
    open({.port = kPort, .echo = false});
    sendUnasked("\x10\x13\x10\x11");  // XOFF with the XON right behind it
    awaitWaiting(4);
    EXPECT_EQ(readExact(2, 1000, Transport::kAnyWaiting), "\x10\x13");
    EXPECT_EQ(readExact(1), "\x10");
    EXPECT_EQ(readExact(1), "\x11");
}

// The write right after an answer spares the line its purge only when the answer's read took
// everything that waited; either way nothing unread survives it.
TEST_F(SerialTransportTest, TheWriteAfterAnAnswerDiscardsWhatWasUnread) {
    struct Case {
        const char* name;
        std::string behind;  // what waits behind the answer
    };
    const Case cases[] = {
        {"a little, all taken by the answer's read", "junk"},
        {"more than one read takes: the line is purged", std::string(2100, 'j')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open({.port = kPort, .echo = false});
        sendUnasked("AK" + c.behind);
        awaitWaiting(static_cast<int>(2 + c.behind.size()));
        EXPECT_EQ(readExact(2, 1000, Transport::kAnyWaiting), "AK");
        ASSERT_TRUE(write("EQ", true));
        ASSERT_TRUE(device_->waitReceived(2, 2s));
        sendUnasked("RS");
        EXPECT_EQ(readExact(2), "RS");
        line_.close();
        device_.reset();
    }
}

TEST_F(SerialTransportTest, AReplyInSlowPiecesIsReadWithinTheTimeOut) {
    open({.port = kPort, .pieceSize = 2, .pieceGap = 20ms});
    ASSERT_TRUE(write("abcdef"));
    EXPECT_EQ(readExact(6, 2000), "abcdef");
}

TEST_F(SerialTransportTest, TheWriteDiscardsWhatAnEarlierExchangeLeftUnread) {
    open({.port = kPort, .echo = false});
    sendUnasked("ABCDEF");
    EXPECT_EQ(readExact(2), "AB");
    ASSERT_TRUE(write("next"));
    sendUnasked("XY");
    EXPECT_EQ(readExact(2), "XY");
}

TEST_F(SerialTransportTest, TransferReadCountsWhatIsAlreadyTakenFromTheLine) {
    open({.port = kPort, .echo = false});
    sendUnasked("ABCDEF");
    EXPECT_EQ(readExact(2), "AB");
    std::array<std::uint8_t, 16> buffer{};
    const auto count = line_.readTransfer(buffer, 1000);
    ASSERT_TRUE(count);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count)),
              "CDEF");
    EXPECT_FALSE(line_.readTransfer(buffer, 1000)) << "nothing waits any more";
}

TEST_F(SerialTransportTest, AReadThatGetsTooFewBytesInTimeFails) {
    open({.port = kPort, .echo = false});
    sendUnasked("AB");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readExact(4, 100), "<failed>");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
}

}  // namespace
}  // namespace kova::vr31
