// Reads and writes on a real pseudo-terminal through the echo device: each completion style,
// long writes in chunks, cancel and purge, the line-event wait, and blocking handles. The read
// time-out rules are in serial_timeout_test.cpp.
#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <string>
#include <thread>

#include "SerialTesting.h"
#include "kova/sim/echo_device.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::io {
namespace {

using namespace kova::io::testing;
using sim::EchoDevice;
using sim::EchoOptions;
using ::testing::Values;
using ::testing::WithParamInterface;

// Each test body here runs once per completion style given at the instantiation below: an event in
// the record, a completion routine, or a completion port.
class SerialStyleTest : public SerialIoTest, public WithParamInterface<Style> {};

// The echo device sends back what the client writes, so one write fills the pending read; both
// must report 8 bytes with status 0 whichever style is used.
TEST_P(SerialStyleTest, WriteAndReadBackThroughTheEchoDevice) {
    open();
    // The port is created for every style but tied to the line only in the Port style; the key 42
    // given here is what each dequeued completion must carry.
    CompletionPort port = CompletionPort::create();
    if (GetParam() == Style::Port) {
        ASSERT_TRUE(port.associate(line_, 42));
    }
    // The Routine style uses the Ex calls and reports only whether the start was accepted; the
    // other styles count an immediate success or kIoPending as started, and any other error fails
    // the ASSERT with lastError shown.
    auto start = [&](bool write, void* buffer, std::uint32_t n, Completion& c) {
        if (GetParam() == Style::Routine)
            return write ? writeFileEx(line_, buffer, n, &c.overlapped, c.routine())
                         : readFileEx(line_, buffer, n, &c.overlapped, c.routine());
        const bool done = write ? writeFile(line_, buffer, n, nullptr, &c.overlapped)
                                : readFile(line_, buffer, n, nullptr, &c.overlapped);
        return done || lastError() == err::kIoPending;
    };
    char in[8] = {};
    // The read is started before the write, so it is already pending when the echoed bytes come
    // back.
    Completion reading(line_, GetParam(), port);
    ASSERT_TRUE(start(false, in, 8, reading)) << lastError();
    // `out` holds "ping-pong" and its terminator, but only its first 8 bytes are written, so the
    // echo that fills `in` is "ping-pon".
    char out[] = "ping-pong";
    Completion writing(line_, GetParam(), port);
    ASSERT_TRUE(start(true, out, 8, writing)) << lastError();
    // On a port the two completions may come in either order; both records are checked there.
    if (GetParam() == Style::Port) {
        // Collecting the records in a set and comparing with the two expected pointers checks that
        // each record was dequeued exactly once, in any order.
        std::set<Overlapped*> seen;
        for (int i = 0; i < 2; ++i) {
            std::uint32_t bytes = 0;
            std::uintptr_t key = 0;
            Overlapped* record = nullptr;
            ASSERT_TRUE(port.get(&bytes, &key, &record, 5000)) << lastError();
            EXPECT_EQ(key, 42u);
            EXPECT_EQ(bytes, 8u);
            seen.insert(record);
        }
        EXPECT_EQ(seen, (std::set<Overlapped*>{&reading.overlapped, &writing.overlapped}));
    } else {
        // Checking the optional result before reading status and bytes stops the test before an
        // empty result is used.
        const auto wrote = writing.wait();
        ASSERT_TRUE(wrote);
        EXPECT_EQ(wrote->status, 0u);
        EXPECT_EQ(wrote->bytes, 8u);
        const auto read = reading.wait();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->status, 0u);
        EXPECT_EQ(read->bytes, 8u);
    }
    EXPECT_EQ(std::string(in, 8), "ping-pon");
}

INSTANTIATE_TEST_SUITE_P(Styles, SerialStyleTest, Values(Style::Event, Style::Routine, Style::Port),
                         [](const auto& info) { return styleName(info.param); });

// 10000 bytes split as 4096 + 4096 + 1808 must go out and come back whole, with each write
// reporting its full chunk.
TEST_F(SerialIoTest, TenThousandBytesInChunksOf4096ArriveWhole) {
    open();
    std::vector<std::uint8_t> data(10000);
    // std::iota on uint8_t wraps after 255, so the data is 0 to 255 repeated, and a chunk put at
    // the wrong offset changes the comparison.
    std::iota(data.begin(), data.end(), 0);
    // One record serves every chunk: each operation is waited for before the next starts, so the
    // record never has two operations on it.
    Completion c(line_, Style::Event);
    std::vector<std::uint32_t> chunks;
    for (std::uint32_t at = 0; at < data.size();) {
        // n is the smaller of 4096 and what is left: 4096 at offset 0, 4096 at 4096, and 1808 at
        // 8192.
        const std::uint32_t n = std::min<std::uint32_t>(4096, data.size() - at);
        ASSERT_TRUE(started(writeFile(line_, data.data() + at, n, nullptr, &c.overlapped)));
        const auto done = c.wait();
        ASSERT_TRUE(done);
        ASSERT_EQ(done->status, 0u);
        chunks.push_back(done->bytes);
        // The offset moves by the bytes the write reported, not by n, so a short write is resumed
        // where it stopped; `chunks` records those counts.
        at += done->bytes;
    }
    EXPECT_EQ(chunks, (std::vector<std::uint32_t>{4096, 4096, 1808}));
    // The device must have received all 10000 bytes before its copy is compared.
    ASSERT_TRUE(device_->waitReceived(10000, 5s));
    EXPECT_EQ(device_->received(), data);
    // And the echo comes back whole through reads of the same chunk size.
    std::vector<std::uint8_t> back(10000);
    // A read may end with fewer bytes than asked for; the loop then reads again from where it
    // stopped until all 10000 are in.
    for (std::uint32_t at = 0; at < back.size();) {
        const std::uint32_t n = std::min<std::uint32_t>(4096, back.size() - at);
        ASSERT_TRUE(started(readFile(line_, back.data() + at, n, nullptr, &c.overlapped)));
        const auto done = c.wait();
        ASSERT_TRUE(done);
        at += done->bytes;
    }
    EXPECT_EQ(back, data);
}

// Four ways to end a pending read: cancel all of the thread's I/O on the line, purge the receive
// side, cancel this one record, or close the line.
TEST_F(SerialIoTest, CancelAndPurgeEndAPendingReadWithAborted) {
    open({.port = kPort, .echo = false});
    for (const char* how : {"cancel", "purge", "cancel-one", "close"}) {
        SCOPED_TRACE(how);
        // The line is reopened only if an earlier case closed it.
        if (!line_.valid()) line_ = openLine(kPort);
        char in[4];
        Completion reading(line_, Style::Event);
        // With the echo off nothing arrives, so the read stays pending until one of the four ends
        // it.
        ASSERT_FALSE(readFile(line_, in, 4, nullptr, &reading.overlapped));
        ASSERT_EQ(lastError(), err::kIoPending);
        std::uint32_t bytes = 0;
        // Asking for the result without waiting while the read runs gives kIoIncomplete and leaves
        // the read running.
        EXPECT_FALSE(getOverlappedResult(line_, &reading.overlapped, &bytes, false));
        EXPECT_EQ(lastError(), err::kIoIncomplete);
        // Copying into std::string makes the comparisons below compare text, not pointers.
        const std::string h = how;
        bool ended = false;
        if (h == "cancel") ended = cancelIo(line_);
        if (h == "purge") ended = purgeComm(line_, kPurgeRxAbort | kPurgeRxClear);
        if (h == "cancel-one") ended = cancelIoEx(line_, &reading.overlapped);
        if (h == "close") ended = line_.close();
        EXPECT_TRUE(ended);
        const auto done = reading.wait();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, err::kOperationAborted);
    }
}

// cancelIo on another thread succeeds yet leaves this thread's pending read running, and the read
// later completes with the device's bytes.
TEST_F(SerialIoTest, CancelIoLeavesOtherThreadsOperationsAlone) {
    open({.port = kPort, .echo = false});
    char in[4];
    Completion reading(line_, Style::Event);
    ASSERT_FALSE(readFile(line_, in, 4, nullptr, &reading.overlapped));
    // The thread is joined at once, so its cancel has finished before the record is checked.
    std::thread([&] { EXPECT_TRUE(cancelIo(line_)); }).join();
    EXPECT_FALSE(reading.overlapped.completed());
    EXPECT_FALSE(cancelIoEx(line_, &reading.overlapped + 1));  // a record with nothing on it
    EXPECT_EQ(lastError(), kErrorNotFound);
    const std::uint8_t bytes[] = {'w', 'x', 'y', 'z'};
    // With the echo off, these four bytes are the only data the pending read can get.
    device_->sendUnasked(bytes);
    const auto done = reading.wait();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 0u);
    EXPECT_EQ(std::string(in, 4), "wxyz");
}

// Purging the send side leaves the pending read running; the cancelIo at the end ends it before
// `reading` goes out of scope.
TEST_F(SerialIoTest, PurgeOfTheSendSideAbortsNoReads) {
    open({.port = kPort, .echo = false});
    char in[1];
    Completion reading(line_, Style::Event);
    ASSERT_FALSE(readFile(line_, in, 1, nullptr, &reading.overlapped));
    EXPECT_TRUE(purgeComm(line_, kPurgeTxAbort | kPurgeTxClear));
    EXPECT_FALSE(reading.overlapped.completed());
    EXPECT_TRUE(cancelIo(line_));
}

TEST_F(SerialIoTest, LineEventWaitEndsWhenCharactersArriveOrTheMaskIsSetAgain) {
    open({.port = kPort, .echo = false});
    // 99 is set before each wait so the checks show the value the wait wrote.
    std::uint32_t event = 99;
    Completion waiting(line_, Style::Event);
    EXPECT_FALSE(waitCommEvent(line_, &event, &waiting.overlapped));
    EXPECT_EQ(lastError(), err::kInvalidParameter);  // no mask yet
    ASSERT_TRUE(setCommMask(line_, kEvRxChar));
    std::uint32_t mask = 0;
    ASSERT_TRUE(getCommMask(line_, &mask));
    EXPECT_EQ(mask, kEvRxChar);

    // With the mask set and no characters waiting, the wait goes pending.
    ASSERT_FALSE(waitCommEvent(line_, &event, &waiting.overlapped));
    ASSERT_EQ(lastError(), err::kIoPending);
    const std::uint8_t byte[] = {0x55};
    device_->sendUnasked(byte);
    ASSERT_TRUE(waiting.wait());
    EXPECT_EQ(event, kEvRxChar);

    // Characters already waiting end the wait at once.
    EXPECT_TRUE(waitCommEvent(line_, &event, &waiting.overlapped));
    EXPECT_EQ(event, kEvRxChar);
    // Clearing the receive queue leaves nothing waiting, so the next wait goes pending again.
    ASSERT_TRUE(purgeComm(line_, kPurgeRxClear));

    event = 99;
    ASSERT_FALSE(waitCommEvent(line_, &event, &waiting.overlapped));
    // Setting the mask while a wait is pending ends that wait with status 0 and an event value of
    // 0.
    ASSERT_TRUE(setCommMask(line_, kEvRxChar));
    const auto done = waiting.wait();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 0u);
    EXPECT_EQ(event, 0u);
}

// Setting the record's event from outside does not complete the read: the waiting result call
// returns on the signalled event but reports kIoIncomplete.
TEST_F(SerialIoTest, EventSetByAnotherThreadWhileTheReadRunsIsIncomplete) {
    open({.port = kPort, .echo = false});
    char in[2];
    Completion reading(line_, Style::Event);
    ASSERT_FALSE(readFile(line_, in, 2, nullptr, &reading.overlapped));
    std::thread([&] { reading.overlapped.event.set(); }).join();
    std::uint32_t bytes = 0;
    EXPECT_FALSE(getOverlappedResult(line_, &reading.overlapped, &bytes, true));
    EXPECT_EQ(lastError(), err::kIoIncomplete);
    // The read goes on and still completes.
    const std::uint8_t data[] = {'o', 'k'};
    device_->sendUnasked(data);
    // From here completion is watched through completed(), not through the event, which was set by
    // hand.
    reading.overlapped.event.reset();
    ASSERT_TRUE(testsupport::waitUntil([&] { return reading.overlapped.completed(); }));
    EXPECT_TRUE(getOverlappedResult(line_, &reading.overlapped, &bytes, true));
    EXPECT_EQ(bytes, 2u);
}

// A record with no event is used for a write and then a read; the waiting result call waits for
// the operation itself across the 30 ms echo delay.
TEST_F(SerialIoTest, ResultWaitWithoutAnEventWaitsForTheOperation) {
    open({.port = kPort, .delay = 30ms});
    Overlapped plain;
    char out[] = "abc";
    char in[3];
    std::uint32_t bytes = 0;
    ASSERT_TRUE(started(writeFile(line_, out, 3, nullptr, &plain)));
    ASSERT_TRUE(getOverlappedResult(line_, &plain, &bytes, true));
    ASSERT_TRUE(started(readFile(line_, in, 3, nullptr, &plain)));
    ASSERT_TRUE(getOverlappedResult(line_, &plain, &bytes, true));
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(std::string(in, 3), "abc");
}

TEST_F(SerialIoTest, ResultWaitEndsWhenAnotherThreadCancels) {
    open({.port = kPort, .echo = false});
    Overlapped plain;
    char in[4];
    ASSERT_FALSE(readFile(line_, in, 4, nullptr, &plain));
    std::thread canceller([&] {
        // The read was started before this thread, so the check finds it pending and the cancel
        // hits a running read.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !plain.completed(); }));
        EXPECT_TRUE(cancelIoEx(line_, &plain));
    });
    std::uint32_t bytes = 0;
    EXPECT_FALSE(getOverlappedResult(line_, &plain, &bytes, true));
    EXPECT_EQ(lastError(), err::kOperationAborted);
    canceller.join();
}

// A line opened without overlapped I/O, with a device that delivers one byte every 10 ms.
TEST_F(SerialIoTest, BlockingHandleFollowsTheTimeouts) {
    device_.emplace(EchoOptions{.port = kPort, .pieceSize = 1, .pieceGap = 10ms});
    IoHandle line = openLine(kPort, false);
    ASSERT_TRUE(line.valid());
    // The same shape as the first-byte-or-constant rule of the time-out cases, here with 500: the
    // read returns once at least one byte came, with what is there.
    ASSERT_TRUE(setCommTimeouts(line, {kMaxDword, kMaxDword, 500, 0, 0}));
    std::uint32_t bytes = 0;
    char in[8];
    // On a blocking handle, a call with no record finishes before it returns and fills the count
    // itself.
    ASSERT_TRUE(writeFile(line, "xyz", 3, &bytes));
    EXPECT_EQ(bytes, 3u);
    ASSERT_TRUE(readFile(line, in, 8, &bytes));  // first byte(s), not the full count
    EXPECT_GE(bytes, 1u);
    Overlapped record;
    // A completion-routine read on a handle opened without overlapped I/O is refused with
    // kInvalidParameter.
    EXPECT_FALSE(readFileEx(line, in, 1, &record, [](ErrorCode, std::uint32_t, Overlapped*) {}));
    EXPECT_EQ(lastError(), err::kInvalidParameter);
    // This setting makes each read return at once with whatever is already queued.
    ASSERT_TRUE(setCommTimeouts(line, {kMaxDword, 0, 0, 0, 0}));
    // Waiting until the device has sent all 3 echoed bytes ensures the at-once reads below find
    // them.
    ASSERT_TRUE(testsupport::waitUntil([&] { return device_->sentCount() == 3; }));
    std::uint32_t total = bytes;
    while (total < 3 && readFile(line, in, 8, &bytes)) total += bytes;
    EXPECT_EQ(total, 3u);
    ASSERT_TRUE(readFile(line, in, 8, &bytes));
    EXPECT_EQ(bytes, 0u);  // nothing there: at once, with nothing
}

// A read on an overlapped handle needs a record; without one it is refused with kInvalidParameter.
TEST_F(SerialIoTest, OverlappedHandleNeedsARecord) {
    open();
    char in[1];
    EXPECT_FALSE(readFile(line_, in, 1, nullptr, nullptr));
    EXPECT_EQ(lastError(), err::kInvalidParameter);
}

TEST_F(SerialIoTest, ReadOnALineWhoseDeviceWentAwayFails) {
    open({.port = kPort, .echo = false});
    char in[1];
    Completion reading(line_, Style::Event);
    ASSERT_FALSE(readFile(line_, in, 1, nullptr, &reading.overlapped));
    // Destroying the device while the read is pending ends the read with a nonzero status; which
    // error it is is not checked.
    device_.reset();
    const auto done = reading.wait();
    ASSERT_TRUE(done);
    EXPECT_NE(done->status, 0u);
}

}  // namespace
}  // namespace kova::io
