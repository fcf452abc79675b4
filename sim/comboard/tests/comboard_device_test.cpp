// The comboard simulator seen from the PC's side with plain POSIX calls: acknowledgements, the
// control commands by board size, echo and scripted channels, faults.
#include "kova/sim/comboard_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "kova/testsupport/Pty.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A frame written out by hand, independent of both sides' frame code.
Bytes Frame(char channel, const std::string& payload) {
    // Layout: STX, length (payload + 7, the whole frame), channel character, '1', '2', payload,
    // ETX, check.
    Bytes f;
    f.reserve(payload.size() + 7);
    for (std::uint8_t b :
         {std::uint8_t{0x02}, static_cast<std::uint8_t>(payload.size() + 7),
          static_cast<std::uint8_t>(channel), std::uint8_t{'1'}, std::uint8_t{'2'}})
        f.push_back(b);
    for (char c : payload) f.push_back(static_cast<std::uint8_t>(c));
    f.push_back(0x03);
    std::uint8_t x = 0;
    // The check is the XOR of every byte from STX through ETX.
    for (auto b : f) x ^= b;
    f.push_back(x);
    return f;
}

class ComboardDeviceTest : public kova::testsupport::RootedTest {
  protected:
    // Port 4 and twelve channels unless a test asks for fewer; a raw client line keeps the
    // terminal from translating or echoing frame bytes.
    void Start(int channels = 12) {
        device_ =
            std::make_unique<ComboardDevice>(ComboardOptions{.port = 4, .channels = channels});
        fd_ = ::open(device_->linePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    void TearDown() override {
        if (fd_ >= 0) ::close(fd_);
    }
    void Write(const Bytes& b) { ASSERT_EQ(::write(fd_, b.data(), b.size()), ssize_t(b.size())); }
    // What the board sends within the wait.
    Bytes Read(std::size_t count, int waitMs = 2000) {
        Bytes got;
        while (got.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0) break;
            std::uint8_t b[512];
            const ssize_t n = ::read(fd_, b, sizeof b);
            if (n <= 0) break;
            got.insert(got.end(), b, b + n);
        }
        return got;
    }
    // The board's '0' acknowledgement comes before its answering frame.
    Bytes Ack(const Bytes& then) {
        Bytes b{'0'};
        b.insert(b.end(), then.begin(), then.end());
        return b;
    }

    std::unique_ptr<ComboardDevice> device_;
    int fd_ = -1;
};

TEST_F(ComboardDeviceTest, AnswersTheControlCommandsForTheChannelsItHas) {
    Start(10);
    // The 'a' channel character is channel 10, the last one on this board.
    Write(Frame('0', "Ba,?"));  // channel 10
    EXPECT_EQ(Read(9), Ack(Frame('0', "Ba,4")));
    Write(Frame('0', "Bc,?"));  // channel 12: not on a 10-channel board
    // Only the ack comes back; the short wait keeps the expected silence from taking two seconds.
    EXPECT_EQ(Read(2, 300), Bytes{'0'});
    Write(Frame('0', "B3,5"));
    EXPECT_EQ(Read(9), Ack(Frame('0', "s")));
    // The set command is stored, as the 's' reply above confirmed.
    EXPECT_EQ(device_->baudCode(3), '5');
    Write(Frame('0', "F3,1,7,2,1"));
    EXPECT_EQ(Read(9), Ack(Frame('0', "s")));
    EXPECT_EQ(device_->lineControl(3), "F3,1,7,2,1");
}

TEST_F(ComboardDeviceTest, EchoesAndScriptsChannels) {
    Start();
    device_->addScript(5, {'p', 'i', 'n', 'g'}, {'p', 'o', 'n', 'g'});
    Write(Frame('2', "hello"));
    // Channel 2 has no script, so the payload is echoed back.
    EXPECT_EQ(Read(13), Ack(Frame('2', "hello")));
    Write(Frame('5', "ping"));
    EXPECT_EQ(Read(12), Ack(Frame('5', "pong")));
    Write(Frame('5', "other"));
    // Channel 5 has a script but no match for "other": an ack and no echo.
    EXPECT_EQ(Read(2, 300), Bytes{'0'});
    ASSERT_TRUE(device_->waitFrames(3, std::chrono::seconds(1)));
    // The second recorded frame is the "ping" on channel 5.
    EXPECT_EQ(device_->frames()[1].channel, 5);
}

TEST_F(ComboardDeviceTest, InjectsFaults) {
    Start();
    const Bytes good = Frame('1', "ab");
    struct Case {
        BoardFault fault;
        // For "ab" (9 bytes): 1 is the length byte, 7 the ETX, 8 the check.
        std::size_t spoiled;  // index of the spoiled byte, or the frame's length when none
    };
    for (const Case& c : {Case{BoardFault::BadCheck, 8}, Case{BoardFault::BadLength, 1},
                          Case{BoardFault::MissingEtx, 7}}) {
        // Flags reset after each frame, so every case starts from a clean board.
        device_->injectFault(c.fault);
        device_->sendFrame(1, Bytes{'a', 'b'});
        const Bytes got = Read(good.size());
        ASSERT_EQ(got.size(), good.size());
        EXPECT_NE(got[c.spoiled], good[c.spoiled]);
    }
    device_->injectFault(BoardFault::Channel13);
    // A frame for channel 13 carries 'd' as its channel character, and no ack precedes it.
    EXPECT_EQ(Read(9), Frame('d', "13"));
    device_->injectFault(BoardFault::NoAck);
    Write(Frame('0', "B1,?"));
    // NoAck drops the leading '0' but the reply still comes.
    EXPECT_EQ(Read(9), Frame('0', "B1,4"));
    device_->injectFault(BoardFault::Silence);
    Write(Frame('0', "B1,?"));
    // Silence swallows both ack and reply.
    EXPECT_TRUE(Read(1, 300).empty());
    device_->clearFaults();
    Write(Frame('0', "B1,?"));
    // clearFaults brings back both the ack and the reply.
    EXPECT_EQ(Read(10), Ack(Frame('0', "B1,4")));
}

}  // namespace
}  // namespace kova::sim
