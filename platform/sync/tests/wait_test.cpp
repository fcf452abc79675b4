// Waits for one or several objects: argument checks, any and all, time-outs, and the rule that
// a wait for all takes nothing unless it takes everything.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "SyncTesting.h"

namespace kova::sync {
namespace {

using kova::testsupport::RootedTest;
using kova::testsupport::waitUntil;
using testing::soonSleepsInWait;

class WaitTest : public RootedTest {};

TEST_F(WaitTest, RejectsBadArgumentLists) {
    const Event set = Event::create(ResetMode::Manual, true);
    const Event closed;
    // One entry over kMaximumWaitObjects makes the list too long, even though every entry is the
    // same valid, signalled event.
    std::vector<const Waitable*> tooMany(kMaximumWaitObjects + 1, &set);
    struct Case {
        const char* what;
        std::span<const Waitable* const> objects;
        bool waitAll;
        ErrorCode error;
    };
    const Waitable* none[] = {nullptr};
    // With waitAll set, one invalid handle fails the whole call even though the other entry is
    // signalled.
    const Waitable* invalid[] = {&set, &closed};
    const Waitable* twice[] = {&set, &set};
    const Case cases[] = {
        {"empty list", {}, false, err::kInvalidParameter},
        {"more than the maximum", tooMany, false, err::kInvalidParameter},
        {"null entry", none, false, err::kInvalidHandle},
        {"invalid handle", invalid, true, err::kInvalidHandle},
        {"same object twice, wait for all", twice, true, err::kInvalidParameter},
    };
    for (const auto& c : cases) {
        // Each case clears the error first, so the check sees only what this call set.
        setLastError(0);
        EXPECT_EQ(waitForMultiple(c.objects, c.waitAll, 0), kWaitFailed) << c.what;
        EXPECT_EQ(lastError(), c.error) << c.what;
    }
    EXPECT_EQ(waitForSingle(closed, 0), kWaitFailed);
    EXPECT_EQ(lastError(), err::kInvalidHandle);
}

TEST_F(WaitTest, WaitForAnyReportsTheFirstSignalledObject) {
    Event a = Event::create(ResetMode::Manual, false);
    Event b = Event::create(ResetMode::Manual, true);
    Event c = Event::create(ResetMode::Manual, true);
    // The result is kWaitObject0 plus the index of the lowest signalled entry: a is not set, so b
    // at index 1 wins even though c is set too; after a.set() index 0 wins.
    EXPECT_EQ(waitForMultiple({&a, &b, &c}, false, 0), kWaitObject0 + 1);
    a.set();
    EXPECT_EQ(waitForMultiple({&a, &b, &c}, false, 0), kWaitObject0);
    // One object twice is allowed when waiting for any.
    EXPECT_EQ(waitForMultiple({&c, &c}, false, 0), kWaitObject0);
}

TEST_F(WaitTest, TimesOutWhenNothingIsSignalled) {
    Event a = Event::create(ResetMode::Auto, false);
    Semaphore s = Semaphore::create(0, 1);
    // Both modes must time out: the auto-reset event is unset and the semaphore count is 0.
    for (const bool all : {false, true}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(waitForMultiple({&a, &s}, all, 30), kWaitTimeout) << "all=" << all;
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    }
    // The timed-out waits left the event unsignalled.
    EXPECT_EQ(waitForSingle(a, 0), kWaitTimeout);
}

TEST_F(WaitTest, WaitForAllTakesNothingWhileOneIsMissing) {
    Event ready = Event::create(ResetMode::Auto, true);
    Semaphore tokens = Semaphore::create(2, 2);
    Event missing = Event::create(ResetMode::Manual, false);
    // ready and tokens could be taken but missing is unset, so a wait for all must take neither
    // ready's signal nor a token.
    EXPECT_EQ(waitForMultiple({&ready, &tokens, &missing}, true, 20), kWaitTimeout);
    std::int32_t previous = -1;
    EXPECT_FALSE(tokens.release(1, &previous));  // still full: nothing was taken
    EXPECT_EQ(lastError(), err::kTooManyPosts);
    missing.set();
    // Now all three are available: ready is reset, tokens goes from 2 to 1, and the manual-reset
    // missing stays set.
    EXPECT_EQ(waitForMultiple({&ready, &tokens, &missing}, true, 0), kWaitObject0);
    EXPECT_EQ(waitForSingle(ready, 0), kWaitTimeout);  // auto reset: consumed
    EXPECT_TRUE(tokens.release(1, &previous));
    // A previous count of 1 shows the successful wait took exactly one token.
    EXPECT_EQ(previous, 1);
}

TEST_F(WaitTest, WaitForAllDoesNotTakeTheSemaphoreWhileTheMutexIsHeld) {
    Mutex mutex = Mutex::create(false);
    Semaphore semaphore = Semaphore::create(1, 1);
    Event held = Event::create(ResetMode::Manual, false);
    Event letGo = Event::create(ResetMode::Manual, false);
    std::jthread holder([&] {
        EXPECT_EQ(waitForSingle(mutex, kInfinite), kWaitObject0);
        held.set();
        EXPECT_EQ(waitForSingle(letGo, kInfinite), kWaitObject0);
        EXPECT_TRUE(mutex.release());
    });
    ASSERT_EQ(waitForSingle(held, 5000), kWaitObject0);
    // Another thread owns the mutex, so the wait for all times out and leaves the semaphore's
    // count at 1.
    EXPECT_EQ(waitForMultiple({&mutex, &semaphore}, true, 20), kWaitTimeout);

    // While this thread waits for both, another thread takes the semaphore on its own.
    std::atomic<ThreadId> allWaiter{0};
    std::atomic<std::uint32_t> allResult{kWaitFailed};
    std::jthread both([&] {
        allWaiter = currentThreadId();
        allResult = waitForMultiple({&mutex, &semaphore}, true, kInfinite);
    });
    ASSERT_TRUE(waitUntil([&] { return allWaiter != 0; }));
    ASSERT_TRUE(soonSleepsInWait(allWaiter));
    // Once the other thread sleeps in its wait for all, this thread can still take the semaphore
    // on its own, so the sleeping wait holds no claim on it.
    EXPECT_EQ(waitForSingle(semaphore, 0), kWaitObject0);
    // kWaitFailed is the initial value of allResult, so the wait for all has not returned yet.
    EXPECT_EQ(allResult, kWaitFailed);  // still waiting

    letGo.set();
    // With the mutex released by the holder and the semaphore back at 1, the waiting thread can
    // now take both together.
    EXPECT_TRUE(semaphore.release());
    both.join();
    EXPECT_EQ(allResult, kWaitObject0);
    // The wait for all took the semaphore, so its count is 0 again.
    EXPECT_EQ(waitForSingle(semaphore, 0), kWaitTimeout);
}

TEST_F(WaitTest, SignalFromAnotherThreadEndsASleepingWait) {
    struct Case {
        bool waitAll;
        std::uint32_t expected;
    };
    // For a wait for any, first starts unset, so setting second gives index 1; for a wait for all,
    // first starts set, so setting second completes the set and gives kWaitObject0.
    for (const Case c : {Case{false, kWaitObject0 + 1}, Case{true, kWaitObject0}}) {
        Event first = Event::create(ResetMode::Auto, c.waitAll);
        Event second = Event::create(ResetMode::Auto, false);
        std::atomic<ThreadId> waiter{0};
        std::atomic<std::uint32_t> result{kWaitFailed};
        std::jthread thread([&] {
            waiter = currentThreadId();
            result = waitForMultiple({&first, &second}, c.waitAll, kInfinite);
        });
        ASSERT_TRUE(waitUntil([&] { return waiter != 0; }));
        ASSERT_TRUE(soonSleepsInWait(waiter));
        second.set();
        thread.join();
        EXPECT_EQ(result, c.expected) << "all=" << c.waitAll;
        // Both events are auto reset, so the finished wait consumed each signal it used.
        EXPECT_EQ(waitForMultiple({&first, &second}, false, 0), kWaitTimeout) << "all consumed";
    }
}

TEST_F(WaitTest, ManyWaitersAndSignallersLoseNothing) {
    // Every release is taken by exactly one wait, whatever the interleaving.
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    // The maximum equals the total number of releases, so no release can fail with too many posts
    // even if every release runs before any wait.
    Semaphore items = Semaphore::create(0, kThreads * kRounds);
    // This event is never set, so a result of index 1 shows each wake came from items.
    Event unused = Event::create(ResetMode::Auto, false);
    std::atomic<int> taken{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(items.release());
            });
            threads.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i) {
                    ASSERT_EQ(waitForMultiple({&unused, &items}, false, 10000), kWaitObject0 + 1);
                    ++taken;
                }
            });
        }
    }
    EXPECT_EQ(taken, kThreads * kRounds);
    EXPECT_EQ(waitForSingle(items, 0), kWaitTimeout);
}

TEST_F(WaitTest, TickCountAdvancesWithTime) {
    const auto before = tickCount64();
    EXPECT_EQ(sleepEx(20, false), 0u);
    EXPECT_GE(tickCount64() - before, 19u);
    // If tickCount holds the low 32 bits of the same count, unsigned subtraction gives the right
    // difference even when those bits wrap between the two readings.
    EXPECT_GE(tickCount() - static_cast<std::uint32_t>(before), 19u);  // same clock, 32 bits
}

}  // namespace
}  // namespace kova::sync
