// The comboard and its channels on the comboard simulator (published as COM5, its line left at
// the system's defaults): framed writes, bad frames, line settings, the default configuration,
// shared boards and channels, listeners, two channels at once. The cases that wait out the
// board's time-outs are in ComboardSlowTest.cpp.
#include <string>
#include <thread>
#include <vector>

#include "ComboardFixture.h"

namespace linkhost {
namespace {

using namespace testing::comboard_names;

// 600 bytes must leave as 248 + 248 + 104. Every frame must be tagged with channel 3, and joined
// together they must give back the input exactly.
TEST_F(ComboardTest, AWriteGoesOutAsFramesOfAtMost248BytesEachAcknowledged) {
    Board();
    Channel channel(Make(3));
    ASSERT_TRUE(channel->open(&a));
    EXPECT_EQ(channel->GetName(0, 0), "COM5(3)");
    EXPECT_EQ(channel->Board()->ChannelCount(), 12u);
    m_board->clearFrames();
    std::string data(600, '\0');
    // The letters cycle A to Z, so a frame that was lost, doubled or put out of order would change
    // the joined string.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('A' + i % 26);
    std::uint32_t written = 0;
    const auto start = Clock::now();
    ASSERT_EQ(Write(channel.get(), &a, data, &written), err::kSuccess);
    EXPECT_EQ(written, 600u);
    // 2000 ms is well under the 3000 ms a single unacknowledged frame waits, so this bound fails
    // if even one acknowledgement went missing.
    EXPECT_LT(Clock::now() - start, milliseconds(2000)) << "each frame's acknowledgement came";
    const auto frames = m_board->frames();
    ASSERT_EQ(frames.size(), 3u);
    const std::size_t sizes[] = {248, 248, 104};
    std::string carried;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].channel, 3);
        EXPECT_EQ(frames[i].payload.size(), sizes[i]);
        carried += Text(frames[i].payload);
    }
    EXPECT_EQ(carried, data);
    // The echo device behind channel 3 answered each frame; the reader kept them for the read.
    EXPECT_EQ(Read(channel.get(), &a, 600), std::make_pair(err::kSuccess, data));
    EXPECT_EQ(m_board->badBytes(), 0u);
    channel->close(&a);
}

TEST_F(ComboardTest, OpeningAChannelSetsItsLineThroughTheControlChannel) {
    Board();
    struct Case {
        std::int32_t channel, baud, data, parity, stop;
        const char* lineControl;
        char baudCode;
    } cases[] = {
        {1, 4800, 7, 2, 2, "F1,1,7,2,2", '3'},
        {12, 19200, 8, 0, 1, "Fc,1,8,0,1", '5'},
        {7, 57600, 9, 5, 3, "F7,1,8,0,1", '4'},  // out of range: the fallbacks
    };
    for (const Case& c : cases) {
        Channel channel(Make(c.channel, c.baud, c.data, c.parity, c.stop));
        ASSERT_TRUE(channel->open(&a)) << c.channel;
        EXPECT_EQ(m_board->lineControl(c.channel), c.lineControl);
        EXPECT_EQ(m_board->baudCode(c.channel), c.baudCode);
        channel->close(&a);
    }
    // Each rejected setting gives exactly one trace line for COM7. The capitalisation differs
    // between the baud line and the others, and LogCount matches case-sensitively, so these
    // strings must stay exactly as they are.
    EXPECT_EQ(LogCount("comboard Set COM7 nBaud - 57600 error"), 1u);
    EXPECT_EQ(LogCount("Comboard Set COM7 WordLength - 9 error"), 1u);
    EXPECT_EQ(LogCount("Comboard Set COM7 Parity - 5 error"), 1u);
    EXPECT_EQ(LogCount("Comboard Set COM7 StopBits - 3 error"), 1u);
}

TEST_F(ComboardTest, ABadFrameIsTracedOnceAndNotDeliveredAndTheReaderResynchronises) {
    Board();
    Channel channel(Make(4));
    ASSERT_TRUE(channel->open(&a));
    const std::vector<std::uint8_t> bad{'b', 'a', 'd'};
    const std::vector<std::uint8_t> good{'g', 'o', 'o', 'd'};
    for (BoardFault fault : {BoardFault::BadCheck, BoardFault::BadLength, BoardFault::MissingEtx,
                             BoardFault::StrayBytes}) {
        m_board->injectFault(fault);
        if (fault != BoardFault::StrayBytes) m_board->sendFrame(4, bad);
        m_board->sendFrame(4, good);
        EXPECT_EQ(Read(channel.get(), &a, 4), std::make_pair(err::kSuccess, std::string("good")));
    }
    // The frame sent for channel 9 must be traced once as channel 13 and reach no channel. The
    // good frame for channel 4 right after it must still arrive.
    m_board->injectFault(BoardFault::Channel13);
    m_board->sendFrame(9, good);  // a channel nobody created
    m_board->sendFrame(4, good);
    EXPECT_EQ(Read(channel.get(), &a, 4), std::make_pair(err::kSuccess, std::string("good")));
    // The frames come in order: nothing else reached the channel.
    EXPECT_EQ(channel->ChannelBuffer().Count(), 0u);
    channel->close(&a);
    // Four lines come from the four faults in the loop. The channel-13 frame is traced under
    // ReadComm instead and is counted separately.
    EXPECT_EQ(LogCount("ProtocolReceive error: "), 4u) << "one line per bad frame";
    EXPECT_EQ(LogCount("ReadComm error - nPort(13)"), 1u);
}

TEST_F(ComboardTest, DefaultConfigurationOfChannel0AndChannel13) {
    Board();
    // Channel numbers 13 and -1 give no instance. Channel 0 is made here with stop bits 0, which
    // the configuration then reports unchanged.
    EXPECT_EQ(Make(13), nullptr);
    EXPECT_EQ(Make(-1), nullptr);
    Channel channel(Make(0, 9600, 8, 0, 0));
    tCommCfg2 config{};
    ASSERT_TRUE(channel->GetDefaultConfig(&config));
    EXPECT_EQ(config.eCommType, COMM_COMBOARD);
    // Value copies each packed field first, because the EXPECT macros bind references and a packed
    // field cannot be bound.
    EXPECT_EQ(Value(config.pcExtern), nullptr);
    const tComBoardInfo& info = config.unCommInfo.sComBoardInfo;
    EXPECT_EQ(Value(info.iComPort), 0);
    EXPECT_EQ(Value(info.iBand), 9600);
    EXPECT_EQ(Value(info.iDataLen), 8);
    EXPECT_EQ(Value(info.iStopFlag), 0);
    EXPECT_EQ(Value(info.sComInfo.iComID), kBoardPort);
    EXPECT_EQ(Value(info.sComInfo.ByteSize), 8);
    EXPECT_EQ(Value(info.sComInfo.Parity), 0);
    EXPECT_EQ(Value(info.sComInfo.StopBits), 0);
    // The read interval comes from the global option, not from the 100 that PcPort sets.
    EXPECT_EQ(Value(info.sComInfo.ReadIntervalTimeout),
              GetSerialOptions().readIntervalTimeout.load());
}

TEST_F(ComboardTest, LinksShareTheirChannelAndChannelsShareTheirBoard) {
    Board();
    Channel one(Make(3, 9600));
    // Asking for channel 3 again, even with another baud rate, returns the first instance. That is
    // why two channel objects but only one board exist.
    Channel same(Make(3, 4800));
    Channel other(Make(8));
    ASSERT_NE(one.get(), nullptr);
    EXPECT_EQ(one.get(), same.get());
    EXPECT_NE(one.get(), other.get());
    EXPECT_EQ(one->Board(), other->Board());
    EXPECT_EQ(CSerialEx::InstanceCount(), 2u);
    EXPECT_EQ(CComboard::InstanceCount(), 1u);
    EXPECT_STREQ(one->GetClassName(), "CSerialEx");
    EXPECT_STREQ(one->Board()->GetClassName(), "CComboard");

    ASSERT_TRUE(one->open(&a));
    ASSERT_TRUE(same->open(&b));
    ASSERT_TRUE(other->open(&a));
    // `one` and `same` are one object opened by a and b, hence two users. The board counts
    // channels 3 and 8, one use each.
    EXPECT_EQ(one->Users(), 2);
    EXPECT_EQ(one->Board()->Users(), 2) << "one use per open channel";
    // The 4800 that `same` asked for is not applied. Code '4' comes from the first creation at
    // 9600.
    EXPECT_EQ(m_board->baudCode(3), '4') << "the channel keeps its first settings";
    ASSERT_EQ(Write(one.get(), &a, "three"), err::kSuccess);
    ASSERT_EQ(Write(other.get(), &a, "eight"), err::kSuccess);
    // Each channel's echo answer is kept per channel. `other` can therefore be read first, and
    // `same` reads what `one` wrote, since both are channel 3.
    EXPECT_EQ(Read(other.get(), &a, 5).second, "eight");
    EXPECT_EQ(Read(same.get(), &b, 5).second, "three");
    one->close(&a);
    same->close(&b);
    // Channel 3 is now fully closed, but the board stays open while channel 8 still uses it.
    EXPECT_TRUE(one->Board()->IsOpen()) << "channel 8 still uses the board";
    other->close(&a);
    EXPECT_FALSE(other->Board()->IsOpen());
    // Dropping the last references must destroy both the channels and, with the last of them, the
    // board.
    one.Reset();
    same.Reset();
    other.Reset();
    EXPECT_EQ(CSerialEx::InstanceCount(), 0u);
    EXPECT_EQ(CComboard::InstanceCount(), 0u) << "the board goes with its last channel";
}

TEST_F(ComboardTest, ListenersTakeAChannelsData) {
    Board();
    Channel channel(Make(2));
    ASSERT_TRUE(channel->open(&a));
    channel->AddListener(&a);
    m_board->sendFrame(2, std::vector<std::uint8_t>{'e', 'v'});
    // Once a listener takes the frame, nothing may be left in the channel buffer.
    EXPECT_TRUE(waitUntil([&] { return a.Offered() == "ev"; }));
    channel->RemoveListener(&a);
    EXPECT_EQ(channel->ChannelBuffer().Count(), 0u) << "what a listener took is not kept";
    channel->close(&a);
}

TEST_F(ComboardTest, TwoChannelsCarryTrafficAtTheSameTime) {
    Board();
    Channel one(Make(1));
    Channel two(Make(2));
    ASSERT_TRUE(one->open(&a));
    ASSERT_TRUE(two->open(&b));
    // Each thread works on its own channel with its own requester. Message lengths 20 to 29 differ
    // on every pass, so a reply meant for another pass or the other channel would fail the
    // compare.
    auto traffic = [this](CSerialEx* channel, CRequester* who, char mark) {
        for (int i = 0; i < 10; ++i) {
            const std::string message = std::string(20 + i, mark);
            EXPECT_EQ(Write(channel, who, message), err::kSuccess);
            EXPECT_EQ(Read(channel, who, static_cast<std::uint32_t>(message.size())).second,
                      message);
        }
    };
    std::thread first(traffic, one.get(), &a, '1');
    std::thread second(traffic, two.get(), &b, '2');
    first.join();
    second.join();
    one->close(&a);
    two->close(&b);
}

TEST_F(ComboardTest, DataForAChannelThatIsOpeningDoNotHoldUpItsOpen) {
    Board();
    Channel first(Make(1));
    ASSERT_TRUE(first->open(&a));
    Channel chatty(Make(6));
    // Twenty frames wait for channel 6 before it opens. Its open must not wait out any command
    // time-out, and all 40 bytes must then be readable in order.
    for (int i = 0; i < 20; ++i) m_board->sendFrame(6, std::vector<std::uint8_t>{'d', 'a'});
    const auto start = Clock::now();
    ASSERT_TRUE(chatty->open(&b));
    EXPECT_LT(Clock::now() - start, milliseconds(2000)) << "no command waited out its time-out";
    std::string expected;
    for (int i = 0; i < 20; ++i) expected += "da";
    EXPECT_EQ(Read(chatty.get(), &b, 40).second, expected);
    chatty->close(&b);
    first->close(&a);
}

}  // namespace
}  // namespace linkhost
