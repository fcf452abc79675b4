// The echo device seen from a plain POSIX client of its line: echo, delay, pieces, silence,
// unasked data and the device-map link. The I/O layer's own tests use it through "\\.\COMn".
#include "kova/sim/echo_device.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "kova/fs.h"
#include "kova/testsupport/Pty.h"
#include "kova/testsupport/TempRoot.h"

namespace {

using namespace std::chrono_literals;
using kova::sim::EchoDevice;
using kova::sim::EchoOptions;

// A plain client of the line; like any program that opens a tty itself, it sets the raw mode.
class Line {
  public:
    // Non-blocking, so read() only runs after poll reports data.
    explicit Line(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        // Raw so the client's terminal neither echoes nor translates what passes through, such as
        // CR, LF, 0x11 and 0x13.
        if (fd_ >= 0) kova::testsupport::makeRaw(fd_);
    }
    ~Line() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void write(const std::string& text) {
        ASSERT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Reads until `count` bytes came or `timeout` passed; also returns how many reads it took.
    std::string read(std::size_t count, std::chrono::milliseconds timeout, int* reads = nullptr) {
        std::string out;
        // One deadline for the whole call, not a fresh timeout for each poll.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[256];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, static_cast<std::size_t>(n));
                // Counts only reads that brought bytes, so the pieces test can tell how the echo
                // was split.
                if (reads) ++*reads;
            }
        }
        return out;
    }

  private:
    int fd_;
};

class EchoDeviceTest : public kova::testsupport::RootedTest {};

TEST_F(EchoDeviceTest, PublishesItsLineInTheDeviceMapAndRemovesItAtTheEnd) {
    std::filesystem::path line;
    {
        EchoDevice device({.port = 7});
        line = device.linePath();
        EXPECT_EQ(kova::fs::comPortPath(7), line);
        EXPECT_EQ(device.port(), 7);
        // The option rawLine defaults to false, so the line keeps the system's default settings.
        EXPECT_TRUE(kova::testsupport::hasSystemDefaultSettings(line))
            << "the line is left as a port nobody has set up";
    }
    // The destructor removed the com7 link.
    EXPECT_FALSE(std::filesystem::is_symlink(kova::fs::deviceMapDir() / "com7"));
}

TEST_F(EchoDeviceTest, EchoesWhatItReceivesAndKeepsACopy) {
    EchoDevice device({.port = 3});
    Line line(kova::fs::comPortPath(3));
    ASSERT_TRUE(line.ok());
    // Control bytes and CR LF pass through unchanged because both sides see a raw line.
    line.write("hello\r\n\x11\x13");
    EXPECT_EQ(line.read(9, 2s), "hello\r\n\x11\x13");
    EXPECT_TRUE(device.waitReceived(9, 2s));
    const auto got = device.received();
    EXPECT_EQ(std::string(got.begin(), got.end()), "hello\r\n\x11\x13");
    // Only the echo was sent: 9 bytes.
    EXPECT_EQ(device.sentCount(), 9u);
}

TEST_F(EchoDeviceTest, SilentDeviceReceivesWithoutAnswering) {
    EchoDevice device({.port = 3, .echo = false});
    Line line(device.linePath());
    line.write("abc");
    EXPECT_TRUE(device.waitReceived(3, 2s));
    // The short wait only shows nothing came back within 50 ms.
    EXPECT_EQ(line.read(1, 50ms), "");
    EXPECT_EQ(device.sentCount(), 0u);
}

TEST_F(EchoDeviceTest, DelayedEchoComesNoSoonerThanTheDelay) {
    EchoDevice device({.port = 3, .delay = 100ms});
    Line line(device.linePath());
    // Taken before writing, so the measured time includes the whole 100 ms delay.
    const auto start = std::chrono::steady_clock::now();
    line.write("x");
    EXPECT_EQ(line.read(1, 2s), "x");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST_F(EchoDeviceTest, EchoInPiecesArrivesInSeveralReads) {
    EchoDevice device({.port = 3, .pieceSize = 2, .pieceGap = 30ms});
    Line line(device.linePath());
    line.write("abcdef");
    int reads = 0;
    EXPECT_EQ(line.read(6, 2s, &reads), "abcdef");
    // Pieces "ab", "cd" and "ef" fall due 30 ms apart, so each arrives in its own read.
    EXPECT_EQ(reads, 3);
}

TEST_F(EchoDeviceTest, SendsUnaskedDataAfterQueuedEchoes) {
    EchoDevice device({.port = 3, .delay = 50ms});
    Line line(device.linePath());
    line.write("12");
    ASSERT_TRUE(device.waitReceived(2, 2s));
    const std::uint8_t unasked[] = {0x10, 0x11};
    // Queued as due now, but queue() raises its due time to the pending echo's, so it goes out
    // after "12".
    device.sendUnasked(unasked);
    EXPECT_EQ(line.read(4, 2s), "12\x10\x11");
}

}  // namespace
