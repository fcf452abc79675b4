// Events: manual and auto reset, and pulse releasing exactly the waits in progress.
#include <atomic>
#include <thread>
#include <vector>

#include "SyncTesting.h"

namespace kova::sync {
namespace {

using kova::testsupport::RootedTest;
using kova::testsupport::waitUntil;
using testing::soonSleepsInWait;

class EventTest : public RootedTest {
  protected:
    // Starts `count` threads that each wait once for `event` without limit; returns when all
    // of them sleep in their wait.
    void startWaiters(const Event& event, int count) {
        // Threads start one at a time, and each must be asleep before the next starts, so on
        // return all `count` waits are in progress.
        for (int i = 0; i < count; ++i) {
            std::atomic<ThreadId> tid{0};
            // The threads use `event` by reference for the whole wait, so it must outlive
            // joinWaiters. `tid` belongs to this iteration, but each thread writes it only before
            // its wait begins.
            waiters_.emplace_back([&, &event = event] {
                tid = currentThreadId();
                EXPECT_EQ(waitForSingle(event, kInfinite), kWaitObject0);
                // Counts waits that ended; tests read it to see how many a set or pulse released.
                ++released;
            });
            ASSERT_TRUE(waitUntil([&] { return tid != 0; }));
            ASSERT_TRUE(soonSleepsInWait(tid));
        }
    }
    // Destroying the jthreads joins each one, so this blocks until every waiter is released; a
    // test must signal enough times first.
    void joinWaiters() { waiters_.clear(); }

    std::atomic<int> released{0};

  private:
    std::vector<std::jthread> waiters_;
};

TEST_F(EventTest, ManualResetStaysSignalledUntilReset) {
    Event event = Event::create(ResetMode::Manual, false);
    EXPECT_EQ(waitForSingle(event, 0), kWaitTimeout);
    EXPECT_TRUE(event.set());
    EXPECT_EQ(waitForSingle(event, 0), kWaitObject0);
    EXPECT_EQ(waitForSingle(event, 0), kWaitObject0);
    EXPECT_TRUE(event.reset());
    EXPECT_EQ(waitForSingle(event, 0), kWaitTimeout);
}

TEST_F(EventTest, AutoResetIsTakenByOneWait) {
    Event event = Event::create(ResetMode::Auto, true);
    // The event starts signalled: the first zero wait takes it and resets it, so the second times
    // out.
    EXPECT_EQ(waitForSingle(event, 0), kWaitObject0);
    EXPECT_EQ(waitForSingle(event, 0), kWaitTimeout);
}

TEST_F(EventTest, AutoResetSetWakesOneOfTwoWaiters) {
    Event event = Event::create(ResetMode::Auto, false);
    startWaiters(event, 2);
    event.set();
    ASSERT_TRUE(waitUntil([&] { return released >= 1; }));
    EXPECT_EQ(waitForSingle(event, 0), kWaitTimeout);  // taken by the one it released
    EXPECT_EQ(released, 1);
    // The second set releases the remaining waiter, so the join below can finish.
    event.set();
    joinWaiters();
    EXPECT_EQ(released, 2);
}

TEST_F(EventTest, ManualResetSetWakesEveryWaiter) {
    Event event = Event::create(ResetMode::Manual, false);
    startWaiters(event, 3);
    event.set();
    joinWaiters();
    EXPECT_EQ(released, 3);
    // Releasing all three waiters left the manual event signalled.
    EXPECT_EQ(waitForSingle(event, 0), kWaitObject0);
}

TEST_F(EventTest, PulseReleasesTheWaitsInProgressAndLeavesItReset) {
    struct Case {
        ResetMode mode;
        int releasedByPulse;
    };
    // A pulse releases all three waits in progress on a manual event, but only one on an auto
    // event.
    for (const Case c : {Case{ResetMode::Manual, 3}, Case{ResetMode::Auto, 1}}) {
        released = 0;
        Event event = Event::create(c.mode, false);
        EXPECT_TRUE(event.pulse());  // nobody waits: nothing to release, nothing remembered
        EXPECT_EQ(waitForSingle(event, 0), kWaitTimeout);
        startWaiters(event, 3);
        event.pulse();
        ASSERT_TRUE(waitUntil([&] { return released >= c.releasedByPulse; }));
        EXPECT_EQ(waitForSingle(event, 0), kWaitTimeout);
        EXPECT_EQ(released, c.releasedByPulse);
        // One set for each waiter still blocked. For manual this loop runs 0 times; for auto it
        // runs twice, each set releasing one waiter.
        for (int i = c.releasedByPulse; i < 3; ++i) event.set();
        if (c.mode == ResetMode::Manual) event.reset();
        joinWaiters();
        EXPECT_EQ(released, 3);
    }
}

TEST_F(EventTest, InvalidHandleFailsWithError6) {
    // A default-constructed Event holds no object, so every operation fails with kInvalidHandle; a
    // closed one behaves the same.
    Event event;
    EXPECT_FALSE(event.set());
    EXPECT_EQ(lastError(), err::kInvalidHandle);
    EXPECT_FALSE(event.reset());
    EXPECT_FALSE(event.pulse());
    Event closed = Event::create(ResetMode::Manual, true);
    closed.close();
    EXPECT_FALSE(closed.valid());
    EXPECT_FALSE(closed.set());
}

TEST_F(EventTest, CopiesAreHandlesToTheSameEvent) {
    Event event = Event::create(ResetMode::Manual, false);
    Event copy = event;
    // Closing one handle leaves the object reachable through its copy.
    event.close();  // the copy keeps the object
    EXPECT_TRUE(copy.set());
    EXPECT_EQ(waitForSingle(copy, 0), kWaitObject0);
}

}  // namespace
}  // namespace kova::sync
