// The received-data queue: order, the overflow rule, empty and count, the size-checked take.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ODataQueue.h"
#include "WirelaneTesting.h"

namespace wirelane {
namespace {

using testing::WirelaneTest;
using Clock = std::chrono::steady_clock;

// Builds a block whose bytes are exactly the characters of text, with no terminating zero, tagged
// with the given socket value.
DataBlock blockOf(unsigned long socket, std::string text) {
    return {socket, std::vector<char>(text.begin(), text.end())};
}

// Reverses blockOf, so assertions can compare a block's bytes as text.
std::string textOf(const DataBlock& b) {
    return std::string(b.bytes.begin(), b.bytes.end());
}

class WirelaneDataQueueTest : public WirelaneTest {};

TEST_F(WirelaneDataQueueTest, TakesInArrivalOrderWithTheirSockets) {
    ODataQueue q;
    ASSERT_TRUE(q.bAppend(blockOf(4, "one"), 1000));
    ASSERT_TRUE(q.bAppend(blockOf(8, "two"), 1000));
    EXPECT_EQ(q.count(), 2);
    DataBlock b;
    // With a zero timeout a ready block is still taken; the first block appended comes out first
    // and keeps the socket it was appended with (4, not 8).
    ASSERT_EQ(q.take(&b, 0), ODataQueue::Take::Taken);
    EXPECT_EQ(textOf(b), "one");
    EXPECT_EQ(b.socket, 4u);
    ASSERT_EQ(q.take(&b, 0), ODataQueue::Take::Taken);
    EXPECT_EQ(textOf(b), "two");
    EXPECT_EQ(q.count(), 0);
}

TEST_F(WirelaneDataQueueTest, TakeWithZeroTimeOutOnAnEmptyQueueReturnsAtOnce) {
    ODataQueue q;
    DataBlock b;
    const auto start = Clock::now();
    EXPECT_EQ(q.take(&b, 0), ODataQueue::Take::Nothing);
    // The 100 ms bound shows a zero timeout on an empty queue answers Nothing without waiting.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
}

TEST_F(WirelaneDataQueueTest, TakersWaitingAreGivenTheBlocksAnotherThreadAppendsInOrder) {
    ODataQueue q;
    std::vector<std::string> taken;
    // The taker starts before anything is appended, so each take waits up to 5000 ms for the main
    // thread; a take that fails ends the thread early and the final comparison then sees a shorter
    // list.
    std::thread taker([&] {
        for (int i = 0; i < 3; ++i) {
            DataBlock b;
            if (q.take(&b, 5000) != ODataQueue::Take::Taken) return;
            taken.push_back(textOf(b));
        }
    });
    for (const char* t : {"x", "y", "z"}) ASSERT_TRUE(q.bAppend(blockOf(4, t), 1000));
    taker.join();
    EXPECT_EQ(taken, (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_TRUE(q.bLooksEmpty());
}

TEST_F(WirelaneDataQueueTest, TheFiftyFirstBlockLeavesOnlyItselfAfterAboutOneSecond) {
    ODataQueue q;
    // kMaxBlocks fills the queue to its limit, which the next check shows is 50.
    for (int i = 0; i < ODataQueue::kMaxBlocks; ++i)
        ASSERT_TRUE(q.bAppend(blockOf(4, "block" + std::to_string(i)), 1000));
    EXPECT_EQ(q.count(), 50);
    const auto start = Clock::now();
    // The append past the limit takes between 0.9 and 3 s, and afterwards the queue holds only
    // this block: the fifty older ones are dropped and one log line says so.
    ASSERT_TRUE(q.bAppend(blockOf(4, "newest"), 1000));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    EXPECT_EQ(q.count(), 1);
    DataBlock b;
    ASSERT_EQ(q.take(&b, 0), ODataQueue::Take::Taken);
    EXPECT_EQ(textOf(b), "newest");
    EXPECT_EQ(q.take(&b, 0), ODataQueue::Take::Nothing);
    EXPECT_EQ(logCount("[ODataQueue::bAppend] Reach max count of data queue,clear..."), 1);
}

TEST_F(WirelaneDataQueueTest, EmptyingThreeBlocksWritesThreeErasedLines) {
    ODataQueue q;
    for (const char* t : {"a", "b", "c"}) ASSERT_TRUE(q.bAppend(blockOf(4, t), 1000));
    // Emptying logs one erased line per block, so three blocks give three lines, and count drops
    // to zero with them.
    ASSERT_TRUE(q.bEmpty(200));
    EXPECT_EQ(q.count(), 0);
    EXPECT_EQ(logCount("[Wirelane] [ODataQueue::bEmpty] received data package been erased!"), 3);
    DataBlock b;
    EXPECT_EQ(q.take(&b, 0), ODataQueue::Take::Nothing);
    // The semaphore went down with the items: a new block is taken as the only one.
    ASSERT_TRUE(q.bAppend(blockOf(4, "d"), 1000));
    ASSERT_EQ(q.take(&b, 0), ODataQueue::Take::Taken);
    EXPECT_EQ(textOf(b), "d");
}

TEST_F(WirelaneDataQueueTest, ABlockTooLargeForTheBufferStaysFirst) {
    ODataQueue q;
    ASSERT_TRUE(q.bAppend(blockOf(4, "0123456789"), 1000));
    DataBlock b;
    std::size_t needed = 0;
    // A 4-byte limit against a 10-byte block: take answers TooLarge, writes 10 into needed and
    // leaves the block at the head, so count stays 1.
    EXPECT_EQ(q.take(&b, 0, 4, &needed), ODataQueue::Take::TooLarge);
    EXPECT_EQ(needed, 10u);
    EXPECT_EQ(q.count(), 1);
    // A limit equal to the block's size is enough to take it.
    ASSERT_EQ(q.take(&b, 0, 10), ODataQueue::Take::Taken);
    EXPECT_EQ(textOf(b), "0123456789");
}

}  // namespace
}  // namespace wirelane
