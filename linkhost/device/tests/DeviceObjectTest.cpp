// The device object with requests issued from several threads, as Comm objects on RPC threads
// issue them: waiting writers, time-outs in the queue, the exclusive section, cancel, attached
// users, listeners and the worker thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TestDevice.h"
#include "TestRequester.h"
#include "kova/testsupport/TempRoot.h"

namespace linkhost {
namespace {

using kova::ErrorCode;
using kova::testsupport::RootedTest;
using kova::testsupport::waitUntil;
using testing::TestDevice;
using testing::TestRequester;
namespace err = kova::err;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// True while the call behind the future is still blocked: a zero wait reports ready only once its
// result is set.
template <class T>
bool IsPending(std::future<T>& f) {
    return f.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

// Helpers ending in Later run their call on a thread of their own through std::async; the future's
// destructor waits for that call, so a test must let each one finish.
class DeviceObjectTest : public RootedTest {
  protected:
    ErrorCode Write(CRequester* who, std::int32_t* id = nullptr,
                    std::uint32_t timeout = kInfinite) {
        std::uint32_t written = 0;
        return device.Write(who, "data", 4, &written, timeout, 0, id);
    }
    std::future<ErrorCode> WriteLater(CRequester* who, std::int32_t* id = nullptr) {
        return std::async(std::launch::async, [this, who, id] { return Write(who, id); });
    }
    ErrorCode Read(CRequester* who, std::uint32_t timeout) {
        unsigned char buffer[8];
        std::uint32_t received = 0;
        return device.Read(who, buffer, sizeof buffer, &received, timeout, 0);
    }
    std::future<ErrorCode> ReadLater(CRequester* who, std::uint32_t timeout = kInfinite) {
        return std::async(std::launch::async, [this, who, timeout] { return Read(who, timeout); });
    }
    // Polls until exactly n requests wait in the queue, which tells the test that a call made on
    // another thread has reached the queue.
    bool Queued(std::uint32_t n) {
        return waitUntil([&] { return device.Queue().QueuedCount() == n; });
    }

    TestDevice device;
    TestRequester a, b, c;
};

TEST_F(DeviceObjectTest, SecondWriterWaitsUntilTheFirstHasFinished) {
    device.CloseGate();
    auto first = WriteLater(&a);
    ASSERT_TRUE(waitUntil([&] { return device.AtGate() == 1; }));
    // With the gate closed the first write stays inside its step; the second must queue behind it
    // without starting a step of its own.
    auto second = WriteLater(&b);
    ASSERT_TRUE(Queued(1));
    EXPECT_EQ(device.StepCount(), 1u);
    device.OpenGate();
    EXPECT_EQ(first.get(), err::kSuccess);
    EXPECT_EQ(second.get(), err::kSuccess);
    const auto steps = device.Steps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].requester, &a);
    EXPECT_EQ(steps[1].requester, &b);
}

TEST_F(DeviceObjectTest, QueuedReadWhoseTimeoutPassesNeverTouchesTheLine) {
    // A queued time-out below 100 ms is raised to 100, so 50 must last at least 100 ms, while 0
    // gives up at once.
    struct Case {
        std::uint32_t timeout;
        milliseconds atLeast;
    } cases[] = {{150, milliseconds(150)}, {50, milliseconds(100)}, {0, milliseconds(0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        device.CloseGate();
        device.SetReadBytes(4);
        auto running = ReadLater(&a);
        ASSERT_TRUE(waitUntil([&] { return device.AtGate() == 1; }));
        const std::size_t steps = device.StepCount();
        const auto start = Clock::now();
        // b's read queues behind a's running read, times out there and leaves no step and no
        // queued request behind.
        EXPECT_EQ(Read(&b, c.timeout), err::kTimeout);
        EXPECT_GE(Clock::now() - start, c.atLeast);
        EXPECT_EQ(device.StepCount(), steps);
        EXPECT_EQ(device.Queue().QueuedCount(), 0u);
        device.OpenGate();
        EXPECT_EQ(running.get(), err::kSuccess);
    }
}

TEST_F(DeviceObjectTest, ReadTimeoutsBelow100AreRaisedAndZeroAndInfiniteKept) {
    struct Case {
        std::uint32_t asked;
        std::uint32_t used;
    } cases[] = {
        {1, 100}, {50, 100}, {99, 100}, {100, 100}, {150, 150}, {0, 0}, {kInfinite, kInfinite}};
    device.SetReadBytes(2);
    for (const Case& c : cases) {
        ASSERT_EQ(Read(&a, c.asked), err::kSuccess);
        // The step records the time-out the read ran with: 1, 50 and 99 become 100, while 0 and
        // infinite pass unchanged.
        EXPECT_EQ(device.Steps().back().timeoutMs, c.used) << c.asked;
    }
    // Writes take their time-out as given.
    ASSERT_EQ(Write(&a, nullptr, 10), err::kSuccess);
    EXPECT_EQ(device.Steps().back().timeoutMs, 10u);
}

TEST_F(DeviceObjectTest, ArgumentsAndLineStateAreCheckedFirst) {
    // n starts at 7 so the test sees that a rejected write clears the count.
    std::uint32_t n = 7;
    unsigned char buffer[4];
    EXPECT_EQ(device.Write(&a, nullptr, 4, &n, kInfinite, 0, nullptr), err::kInvalidParameter);
    EXPECT_EQ(n, 0u);
    // A zero-length write or read succeeds without running a step, as the StepCount check after
    // all five calls shows.
    EXPECT_EQ(device.Write(&a, "x", 0, &n, kInfinite, 0, nullptr), err::kSuccess);
    EXPECT_EQ(device.Read(&a, nullptr, 4, &n, kInfinite, 0), err::kInvalidParameter);
    EXPECT_EQ(device.Read(&a, buffer, 4, nullptr, kInfinite, 0), err::kInvalidParameter);
    EXPECT_EQ(device.Read(&a, buffer, 0, &n, kInfinite, 0), err::kSuccess);
    EXPECT_EQ(device.StepCount(), 0u);
    // After the device is removed, transfers report it missing and reopening fails, still before
    // any step.
    device.OnRemoveDevice();
    EXPECT_EQ(device.Write(&a, "x", 1, &n, kInfinite, 0, nullptr), err::kFileNotFound);
    EXPECT_EQ(device.Read(&a, buffer, 4, &n, kInfinite, 0), err::kFileNotFound);
    EXPECT_EQ(device.Reopen(), err::kOpenFailed);
    EXPECT_EQ(device.StepCount(), 0u);
}

TEST_F(DeviceObjectTest, OwnerWritesWhileOthersWaitUntilTheLastRelease) {
    ASSERT_TRUE(device.EnterExclusive(&a, kInfinite));
    auto other = WriteLater(&b);
    ASSERT_TRUE(Queued(1));
    // The owner's write runs at once although b's write waits ahead of it.
    EXPECT_EQ(Write(&a), err::kSuccess);
    ASSERT_TRUE(device.EnterExclusive(&a, kInfinite));
    // The first of two releases only lowers the depth from 2 to 1; b's release fails because b
    // neither owns the section nor has an enter queued.
    EXPECT_TRUE(device.ReleaseExclusive(&a));
    EXPECT_FALSE(device.ReleaseExclusive(&b)) << "b holds nothing while a owns the section";
    EXPECT_TRUE(IsPending(other));
    // At depth 0 there is no queued enter to pass the section to, so it goes free and b's write
    // runs.
    EXPECT_TRUE(device.ReleaseExclusive(&a));
    EXPECT_EQ(other.get(), err::kSuccess);
    const auto steps = device.Steps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].requester, &a);
    EXPECT_EQ(steps[1].requester, &b);
    EXPECT_TRUE(device.ReleaseExclusive(&b)) << "nobody owns the section";
    EXPECT_EQ(device.Queue().Owner(), nullptr);
}

TEST_F(DeviceObjectTest, EnterTimesOutWhileAnotherOwnsAndTheSectionPassesOnAtClose) {
    ASSERT_TRUE(device.EnterExclusive(&a, kInfinite));
    // b's enter waits its 100 ms and fails; since b never held the reservation, a stays owner.
    EXPECT_FALSE(device.EnterExclusive(&b, 100));
    EXPECT_EQ(device.Queue().Owner(), &a);
    auto waiting =
        std::async(std::launch::async, [this] { return device.EnterExclusive(&c, kInfinite); });
    ASSERT_TRUE(Queued(1));
    // Closing a passes the section to c's waiting enter, whose grant then gives depth 1.
    device.close(&a);
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(device.Queue().Owner(), &c);
    EXPECT_EQ(device.Queue().Depth(), 1);
}

// Clients that ask for an idle section at the same moment each get it in turn: the one that
// comes second waits for the first to release it instead of failing at once.
TEST_F(DeviceObjectTest, EntersRacingForAnIdleSectionAllGetItInTurn) {
    // Each thread enters 300 times with a 10 s limit; the reservation an enter takes on an idle
    // section makes a later enter wait instead of being refused, so refused must stay 0, and
    // shared counts rounds where Owner() named another requester right after a granted enter.
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    TestRequester requesters[kThreads];
    std::atomic<int> refused{0};
    std::atomic<int> shared{0};
    std::vector<std::thread> threads;
    for (auto& who : requesters) {
        threads.emplace_back([&, who = &who] {
            for (int i = 0; i < kRounds; ++i) {
                if (!device.EnterExclusive(who, 10000)) {
                    ++refused;
                    continue;
                }
                if (device.Queue().Owner() != who) ++shared;
                device.ReleaseExclusive(who);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(shared.load(), 0);
    EXPECT_EQ(device.Queue().Owner(), nullptr);
}

TEST_F(DeviceObjectTest, CancelByIdentifierAndByZero) {
    device.CloseGate();
    auto running = WriteLater(&a);
    ASSERT_TRUE(waitUntil([&] { return device.AtGate() == 1; }));
    std::int32_t second = 0;
    std::int32_t third = 0;
    // Both writes queue behind the one held at the gate, and each gets its own identifier through
    // the pointer.
    auto w2 = WriteLater(&a, &second);
    ASSERT_TRUE(Queued(1));
    auto w3 = WriteLater(&a, &third);
    ASSERT_TRUE(Queued(2));
    EXPECT_NE(second, third);
    // The call returns 1 although b has nothing to cancel, so the queue count, not the result,
    // shows nothing was removed.
    EXPECT_EQ(device.CancelRequests(&b, second), 1) << "another requester's cancel";
    EXPECT_EQ(device.Queue().QueuedCount(), 2u);
    EXPECT_EQ(device.CancelRequests(&a, second), 1);
    EXPECT_EQ(w2.get(), err::kOperationAborted);
    EXPECT_TRUE(IsPending(w3));
    // Identifier 0 cancels all of a's requests: the queued third write and also the one at the
    // gate, which still ends in success.
    EXPECT_EQ(device.CancelRequests(&a, 0), 1);
    EXPECT_EQ(w3.get(), err::kOperationAborted);
    device.OpenGate();
    EXPECT_EQ(running.get(), err::kSuccess) << "its bytes had gone out";
    EXPECT_EQ(device.StepCount(), 1u);
}

TEST_F(DeviceObjectTest, CancelledRunningReadThatGotNothingEndsWith995) {
    device.SetReadBytes(0);
    device.CloseGate();
    auto running = ReadLater(&a);
    ASSERT_TRUE(waitUntil([&] { return device.AtGate() == 1; }));
    // A cancel while the read is at the gate, with zero bytes to deliver, makes it end aborted.
    device.CancelRequests(&a, 0);
    device.OpenGate();
    EXPECT_EQ(running.get(), err::kOperationAborted);
}

TEST_F(DeviceObjectTest, FirstUserOpensTheLineAndTheLastClosesIt) {
    EXPECT_TRUE(device.open(&a));
    EXPECT_TRUE(device.open(&b));
    EXPECT_EQ(device.Opens(), 1);
    EXPECT_EQ(device.Users(), 2);
    device.close(&a);
    EXPECT_EQ(device.Closes(), 0);
    EXPECT_TRUE(device.IsOpen());
    device.close(&b);
    EXPECT_EQ(device.Closes(), 1);
    EXPECT_FALSE(device.IsOpen());
    // Closing a requester that is no longer a user changes neither the users nor the closes.
    device.close(&b);
    EXPECT_EQ(device.Users(), 0);
    EXPECT_EQ(device.Closes(), 1);
    EXPECT_TRUE(device.open(&a));
    EXPECT_EQ(device.Opens(), 2);
}

TEST_F(DeviceObjectTest, DataGoToListenersAndOnlyToTheOwnerOfTheSection) {
    TestRequester refuses(false);
    const unsigned char block[] = {'h', 'i'};
    EXPECT_FALSE(device.DispatchData(block, 2)) << "nobody listens";

    device.AddListener(&refuses);
    // A listener that refuses is still offered the data, but DispatchData returns true only when
    // one accepts.
    EXPECT_FALSE(device.DispatchData(block, 2));
    EXPECT_EQ(refuses.Offered(), "hi");

    device.AddListener(&a);
    // Adding a twice leaves one entry for it: two listeners in all, and a is offered the block
    // once.
    device.AddListener(&a);
    EXPECT_EQ(device.ListenerCount(), 2u);
    EXPECT_TRUE(device.DispatchData(block, 2));
    EXPECT_EQ(a.Offered(), "hi");
    EXPECT_EQ(refuses.Offered(), "hihi");

    ASSERT_TRUE(device.EnterExclusive(&a, kInfinite));
    // While a owns the section only a is offered data, so the refusing listener stays at 2 offers.
    EXPECT_TRUE(device.DispatchData(block, 2));
    EXPECT_EQ(refuses.Offers(), 2) << "only the owner is offered data";
    ASSERT_TRUE(device.ReleaseExclusive(&a));

    ASSERT_TRUE(device.EnterExclusive(&c, kInfinite));
    EXPECT_FALSE(device.DispatchData(block, 2)) << "the owner does not listen";
    // a has 2 offers and the refusing listener 2: none went out while c, not a listener, owned the
    // section.
    EXPECT_EQ(a.Offers() + refuses.Offers(), 4);
    device.RemoveListener(&a);
    device.RemoveListener(&refuses);
}

TEST_F(DeviceObjectTest, WorkerRunsWhileAnyoneListensAndStopsWithTheLast) {
    // HasWorker follows the listeners: it turns true with the first one added and false when the
    // last is removed.
    EXPECT_FALSE(device.HasWorker());
    device.AddListener(&a);
    EXPECT_TRUE(device.HasWorker());
    ASSERT_TRUE(waitUntil([&] { return device.ThreadStarts() == 1; }));
    device.AddListener(&b);
    device.RemoveListener(&a);
    EXPECT_TRUE(device.HasWorker());
    device.RemoveListener(&b);
    EXPECT_FALSE(device.HasWorker());
    // Removing b a second time is harmless, and the next listener starts a new worker thread, the
    // second start.
    device.RemoveListener(&b);
    device.AddListener(&c);
    EXPECT_TRUE(device.HasWorker());
    ASSERT_TRUE(waitUntil([&] { return device.ThreadStarts() == 2; }));
    device.RemoveListener(&c);
    EXPECT_FALSE(device.HasWorker());
}

TEST_F(DeviceObjectTest, ReopeningTheLineWakesTheWorker) {
    ASSERT_TRUE(device.open(&a));
    device.AddListener(&a);
    ASSERT_TRUE(waitUntil([&] { return device.ThreadStarts() == 1; }));
    // Reopening the line while the worker runs brings a second worker start and a second open.
    EXPECT_EQ(device.Reopen(), err::kSuccess);
    EXPECT_TRUE(waitUntil([&] { return device.ThreadStarts() == 2; }));
    EXPECT_EQ(device.Opens(), 2);
    device.RemoveListener(&a);
    device.close(&a);
}

}  // namespace
}  // namespace linkhost
