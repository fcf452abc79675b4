// A thread that waits for the event of a read it started moves the read on itself; these cases
// check that every way such a wait can end leaves the read in the right hands: completed by the
// waiter, or still running and completed later by the I/O service without anybody waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <thread>

#include "SerialTesting.h"

namespace kova::io {
namespace {

using namespace kova::io::testing;
using namespace std::chrono_literals;

class EventWaitTest : public SerialIoTest {
  protected:
    // The line goes before the records: closing it ends what still runs on them.
    void TearDown() override { line_ = IoHandle(); }

    // Starts a read of `n` bytes that cannot complete at once.
    void startRead(std::uint32_t n) {
        ASSERT_FALSE(readFile(line_, in_, n, nullptr, &reading_));
        ASSERT_EQ(lastError(), err::kIoPending);
    }
    void sendUnasked(std::string_view text) {
        device_->sendUnasked(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    std::string result() {
        std::uint32_t bytes = 0;
        EXPECT_TRUE(getOverlappedResult(line_, &reading_, &bytes, false)) << lastError();
        return std::string(in_, bytes);
    }

    char in_[32] = {};
    Overlapped reading_{sync::Event::create(sync::ResetMode::Manual, false)};
};

TEST_F(EventWaitTest, ReadArrivingInPiecesCompletesTheWaitOnItsEvent) {
    open({.port = kPort, .pieceSize = 3, .pieceGap = 5ms});
    startRead(12);
    const char out[] = "hello, world";
    Overlapped writing;
    ASSERT_TRUE(started(writeFile(line_, out, 12, nullptr, &writing)));
    ASSERT_EQ(sync::waitForSingle(reading_.event, 5000), sync::kWaitObject0);
    std::uint32_t wrote = 0;
    EXPECT_TRUE(getOverlappedResult(line_, &writing, &wrote, true));
    EXPECT_EQ(result(), "hello, world");
}

// After each wait below ends without the read, the read must still complete on its own.
TEST_F(EventWaitTest, ReadLeftRunningByAnEndedWaitStillCompletes) {
    struct Case {
        const char* name;
        std::function<std::uint32_t(Overlapped& reading)> waitThatEndsEarly;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"timed out", [](Overlapped& reading) { return sync::waitForSingle(reading.event, 20); },
         sync::kWaitTimeout},
        {"another object signalled",
         [](Overlapped& reading) {
             auto other = sync::Event::create(sync::ResetMode::Manual, false);
             std::thread setter([&] { other.set(); });
             const auto r = sync::waitForMultiple({&reading.event, &other}, false, 5000);
             setter.join();
             return r;
         },
         sync::kWaitObject0 + 1},
        {"alertable, an APC ran",
         [](Overlapped& reading) {
             const auto me = sync::currentThreadId();
             std::thread queuer([&] { sync::queueApc(me, [] {}); });
             const auto r = sync::waitForSingle(reading.event, 5000, true);
             queuer.join();
             return r;
         },
         sync::kWaitIoCompletion},
    };
    open({.port = kPort, .echo = false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reading_.event.reset();
        startRead(4);
        EXPECT_EQ(c.waitThatEndsEarly(reading_), c.expected);
        EXPECT_FALSE(reading_.completed());
        sendUnasked("late");
        ASSERT_TRUE(testsupport::waitUntil([&] { return reading_.completed(); }));
        EXPECT_EQ(result(), "late");
    }
}

TEST_F(EventWaitTest, CompletionRoutineRunsInTheStartersAlertableWaitOnly) {
    open({.port = kPort, .echo = false});
    std::string got;
    auto routine = [&](ErrorCode status, std::uint32_t bytes, Overlapped*) {
        got = status == 0 ? std::string(in_, bytes) : "<error>";
    };
    auto idle = sync::Event::create(sync::ResetMode::Manual, false);

    // A wait that is not alertable cannot run the routine: the read completes meanwhile.
    ASSERT_TRUE(readFileEx(line_, in_, 4, &reading_, routine));
    EXPECT_EQ(sync::waitForSingle(idle, 20), sync::kWaitTimeout);
    sendUnasked("once");
    ASSERT_TRUE(testsupport::waitUntil([&] { return reading_.completed(); }));
    EXPECT_EQ(got, "");
    EXPECT_EQ(sync::sleepEx(0, true), sync::kWaitIoCompletion);
    EXPECT_EQ(got, "once");

    // An alertable wait of the starter ends when the routine has run in it.
    ASSERT_TRUE(readFileEx(line_, in_, 5, &reading_, routine));
    std::thread sender([&] { sendUnasked("twice"); });
    EXPECT_EQ(sync::waitForSingle(idle, 5000, true), sync::kWaitIoCompletion);
    sender.join();
    EXPECT_EQ(got, "twice");
}

TEST_F(EventWaitTest, CancelByAnotherThreadEndsTheWaitWithAborted) {
    open({.port = kPort, .echo = false});
    startRead(4);
    std::thread canceller([&] { EXPECT_TRUE(cancelIoEx(line_, &reading_)); });
    ASSERT_EQ(sync::waitForSingle(reading_.event, 5000), sync::kWaitObject0);
    canceller.join();
    std::uint32_t bytes = 0;
    EXPECT_FALSE(getOverlappedResult(line_, &reading_, &bytes, false));
    EXPECT_EQ(lastError(), err::kOperationAborted);
}

TEST_F(EventWaitTest, TwoThreadsReadingOneLineEachGetTheirOwnBytes) {
    // Each thread waits for its own read's event; the line's reads complete in start order
    // whichever thread watches the descriptor.
    open({.port = kPort, .echo = false});
    startRead(4);
    Overlapped second{sync::Event::create(sync::ResetMode::Manual, false)};
    char secondIn[4] = {};
    std::atomic<bool> secondStarted{false};
    std::thread other([&] {
        EXPECT_FALSE(readFile(line_, secondIn, 4, nullptr, &second));
        secondStarted = true;
        EXPECT_EQ(sync::waitForSingle(second.event, 5000), sync::kWaitObject0);
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return secondStarted.load(); }));
    sendUnasked("firstsecond!");
    ASSERT_EQ(sync::waitForSingle(reading_.event, 5000), sync::kWaitObject0);
    other.join();
    EXPECT_EQ(result(), "firs");
    EXPECT_EQ(std::string(secondIn, 4), "tsec");
}

}  // namespace
}  // namespace kova::io
