// The comboard cases that wait out its time-outs: frame spacing on an 8-channel board (whose probe
// waits for two unanswered commands), the 3000 ms channel read, the 3-second hold of the control
// channel, missing acknowledgements, a board that stays silent.
#include <string>
#include <thread>
#include <vector>

#include "ComboardFixture.h"

namespace linkhost {
namespace {

using namespace testing::comboard_names;

// The Silence fault keeps the board from answering, so setting the line fails on open. The test
// checks that the failed open leaves no user on the board and does not leave it open. After the
// fault is cleared, the same channel object opens and finds the simulator's default 12 channels.
TEST_F(ComboardTest, AChannelWhoseLineCannotBeSetFailsToOpenAndLeavesTheBoardClosed) {
    Board().injectFault(BoardFault::Silence);
    Channel channel(Make(2));
    ASSERT_NE(channel.get(), nullptr);
    EXPECT_FALSE(channel->open(&a));
    EXPECT_EQ(channel->Board()->Users(), 0);
    EXPECT_FALSE(channel->Board()->IsOpen());
    m_board->clearFaults();
    EXPECT_TRUE(channel->open(&a)) << "a later open probes and sets the line again";
    EXPECT_EQ(channel->Board()->ChannelCount(), 12u);
    channel->close(&a);
}

TEST_F(ComboardTest, FramesAreSpacedByTheIntervalButAcknowledgementFramesGoAtOnce) {
    Board(8);
    // Asks for 100 ms. The 8-channel board caps the interval at 80, so the gaps below are checked
    // against 79 ms, one below that cap.
    GetSerialOptions().boardIntervalTime.store(100);
    Channel channel(Make(2));
    ASSERT_TRUE(channel->open(&a));
    EXPECT_EQ(channel->Board()->ChannelCount(), 8u);
    EXPECT_EQ(channel->Board()->IntervalTime(), 80u) << "an 8-channel board allows at most 80";
    m_board->clearFrames();
    // Frames 0 to 2 carry data and must be spaced. Frame 3 is the plain 0x06 and frame 4 is its
    // DLE-prefixed form, so the loop checks only the gaps at i = 1 and 2.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Write(channel.get(), &a, "x"), err::kSuccess);
    ASSERT_EQ(Write(channel.get(), &a, "\x06"), err::kSuccess);
    ASSERT_EQ(Write(channel.get(), &a, std::string("\x10\x06", 2)), err::kSuccess);
    const auto frames = m_board->frames();
    ASSERT_EQ(frames.size(), 5u);
    for (std::size_t i = 1; i < 3; ++i)
        EXPECT_GE(frames[i].at - frames[i - 1].at, milliseconds(79)) << i;
    EXPECT_LT(frames[3].at - frames[2].at, milliseconds(60)) << "an ack frame goes at once";
    EXPECT_LT(frames[4].at - frames[3].at, milliseconds(60)) << "so does its DLE form";
    channel->close(&a);
    // At least one "Sleep: " trace line is expected for each of the three data frames.
    EXPECT_GE(LogCount("Sleep: "), 3u);
}

TEST_F(ComboardTest, AChannelReadWaitsAtLeast3000Ms) {
    Board();
    Channel channel(Make(6));
    ASSERT_TRUE(channel->open(&a));
    char buffer[8];
    std::uint32_t received = 0;
    const auto start = Clock::now();
    // Only 500 ms is asked for, yet the elapsed time must reach 3000 ms and nothing may be
    // received.
    EXPECT_EQ(channel->Read(&a, buffer, sizeof buffer, &received, 500, 0), err::kTimeout);
    EXPECT_GE(Clock::now() - start, milliseconds(3000));
    EXPECT_EQ(received, 0u);
    channel->close(&a);
}

TEST_F(ComboardTest, AClientsControlExchangeEndsWithTheBoardsAnswerOrAfter3Seconds) {
    // The script answers "V?" on channel 0 with "V12". "W?" below has no script, so the board
    // stays silent for it.
    Board().addScript(0, {'V', '?'}, {'V', '1', '2'});
    Channel control(Make(0));
    Channel data(Make(1));
    ASSERT_TRUE(control->open(&a));
    ASSERT_TRUE(data->open(&b));
    CComboard* board = control->Board();

    ASSERT_EQ(Write(control.get(), &a, "V?"), err::kSuccess);
    EXPECT_EQ(Read(control.get(), &a, 3), std::make_pair(err::kSuccess, std::string("V12")));
    EXPECT_TRUE(
        waitUntil([&] { return board->GetControlState() == CComboard::kIdle; }, milliseconds(500)))
        << "the answer ended the exchange";

    const auto start = Clock::now();
    ASSERT_EQ(Write(control.get(), &a, "W?"), err::kSuccess);  // the board does not answer
    // Right after the unanswered write, the board is still in the client exchange. The window that
    // follows (at least 2900 ms, under 4500 ms) brackets the 3-second hold.
    EXPECT_EQ(board->GetControlState(), CComboard::kClientExchange);
    EXPECT_TRUE(waitUntil([&] { return board->GetControlState() == CComboard::kIdle; },
                          milliseconds(5000)));
    const auto held = Clock::now() - start;
    EXPECT_GE(held, milliseconds(2900));
    EXPECT_LT(held, milliseconds(4500));
    // The token was handed on: another channel opens (its line settings need the token).
    data->close(&b);
    EXPECT_TRUE(data->open(&b));
    data->close(&b);
    control->close(&a);
}

TEST_F(ComboardTest, WithoutAcknowledgementsEachFrameWaits3000Ms) {
    Board();
    Channel channel(Make(3));
    ASSERT_TRUE(channel->open(&a));
    // The fault is injected only after open, so the commands the open sends still get their
    // acknowledgements. Only the data write runs without one, and it still reports success once
    // the wait is over.
    m_board->injectFault(BoardFault::NoAck);
    const auto start = Clock::now();
    EXPECT_EQ(Write(channel.get(), &a, "late"), err::kSuccess);
    EXPECT_GE(Clock::now() - start, milliseconds(2900));
    channel->close(&a);
}

}  // namespace
}  // namespace linkhost
