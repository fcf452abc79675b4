// Waitable timers: relative and absolute due times, periods, manual and auto reset, cancel,
// and completion routines that run in the setting thread only inside its alertable waits.
#include <atomic>
#include <chrono>
#include <thread>

#include "SyncTesting.h"

namespace kova::sync {
namespace {

using kova::testsupport::RootedTest;
using testing::fileTimeNow;
using testing::relativeMs;

class TimerTest : public RootedTest {};

struct DueCase {
    const char* what;
    std::int64_t (*dueIn20ms)();
};
const DueCase kDueTimes[] = {
    {"relative", [] { return relativeMs(20); }},
    {"absolute", [] { return fileTimeNow() + 20 * 10000; }},
};

TEST_F(TimerTest, SignalledAtTheDueTime) {
    for (const auto& c : kDueTimes) {
        WaitableTimer timer = WaitableTimer::create(ResetMode::Manual);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(timer.set(c.dueIn20ms())) << c.what;
        EXPECT_EQ(waitForSingle(timer, 5000), kWaitObject0) << c.what;
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19))
            << c.what;
        EXPECT_EQ(waitForSingle(timer, 0), kWaitObject0) << c.what << ": manual stays signalled";
    }
}

TEST_F(TimerTest, PastAbsoluteDueTimeSignalsAtOnce) {
    WaitableTimer timer = WaitableTimer::create(ResetMode::Auto);
    ASSERT_TRUE(timer.set(fileTimeNow() - 10000000));
    EXPECT_EQ(waitForSingle(timer, 5000), kWaitObject0);
    EXPECT_EQ(waitForSingle(timer, 0), kWaitTimeout);  // auto reset: taken
}

TEST_F(TimerTest, PeriodicTimerSignalsAgainEachPeriod) {
    WaitableTimer timer = WaitableTimer::create(ResetMode::Auto);
    ASSERT_TRUE(timer.set(relativeMs(5), 5));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(waitForSingle(timer, 5000), kWaitObject0) << i;
    EXPECT_TRUE(timer.cancel());
}

TEST_F(TimerTest, AnEarlierExpirySetAfterLaterOnesFiresOnTime) {
    // The timer thread sleeps towards the earliest expiry it knows; a cancelled one, and one
    // set later but due sooner, must not leave it sleeping too long.
    WaitableTimer late = WaitableTimer::create(ResetMode::Manual);
    WaitableTimer cancelled = WaitableTimer::create(ResetMode::Manual);
    WaitableTimer soon = WaitableTimer::create(ResetMode::Manual);
    ASSERT_TRUE(late.set(relativeMs(60000)));
    ASSERT_TRUE(cancelled.set(relativeMs(30000)));
    ASSERT_TRUE(cancelled.cancel());
    ASSERT_TRUE(soon.set(relativeMs(20)));
    EXPECT_EQ(waitForSingle(soon, 5000), kWaitObject0);
    EXPECT_EQ(waitForSingle(late, 0), kWaitTimeout);
}

TEST_F(TimerTest, CancelStopsThePendingExpiry) {
    WaitableTimer timer = WaitableTimer::create(ResetMode::Manual);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(timer.set(relativeMs(100)));
    EXPECT_TRUE(timer.cancel());
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(90))
        GTEST_SKIP() << "the machine stalled this thread past the due time before cancel";
    EXPECT_EQ(waitForSingle(timer, 200), kWaitTimeout);
}

TEST_F(TimerTest, SetAgainResetsTheState) {
    WaitableTimer timer = WaitableTimer::create(ResetMode::Manual);
    ASSERT_TRUE(timer.set(0));
    ASSERT_EQ(waitForSingle(timer, 5000), kWaitObject0);
    ASSERT_TRUE(timer.set(relativeMs(60000)));
    EXPECT_EQ(waitForSingle(timer, 0), kWaitTimeout);
    EXPECT_FALSE(timer.set(relativeMs(1), -1));
    EXPECT_EQ(lastError(), err::kInvalidParameter);
}

TEST_F(TimerTest, RoutineRunsInTheSettingThreadOnlyInsideAnAlertableWait) {
    for (const auto& c : kDueTimes) {
        std::atomic<int> runs{0};
        std::atomic<ThreadId> ranOn{0};
        ThreadId setter = 0;
        WaitableTimer timer = WaitableTimer::create(ResetMode::Manual);
        std::jthread([&] {
            setter = currentThreadId();
            ASSERT_TRUE(timer.set(c.dueIn20ms(), 0, [&] {
                ranOn = currentThreadId();
                ++runs;
            }));
            // Signalled without the routine having run: this wait is not alertable.
            EXPECT_EQ(waitForSingle(timer, 5000), kWaitObject0) << c.what;
            EXPECT_EQ(runs, 0) << c.what;
            EXPECT_EQ(sleepEx(5000, true), kWaitIoCompletion) << c.what;
            EXPECT_EQ(runs, 1) << c.what;
        }).join();
        EXPECT_EQ(ranOn, setter) << c.what;
    }
}

TEST_F(TimerTest, RoutineDoesNotRunInOtherThreadsAlertableWaits) {
    std::atomic<int> runs{0};
    WaitableTimer timer = WaitableTimer::create(ResetMode::Manual);
    Event done = Event::create(ResetMode::Manual, false);
    Event checked = Event::create(ResetMode::Manual, false);
    std::jthread setter([&] {
        ASSERT_TRUE(timer.set(relativeMs(1), 0, [&] { ++runs; }));
        EXPECT_EQ(waitForSingle(timer, 5000), kWaitObject0);
        done.set();
        waitForSingle(checked, kInfinite);  // not alertable: the routine stays queued
        EXPECT_EQ(sleepEx(0, true), kWaitIoCompletion);
    });
    EXPECT_EQ(waitForSingle(done, 5000, true), kWaitObject0);
    EXPECT_EQ(sleepEx(20, true), 0u);
    EXPECT_EQ(runs, 0);
    checked.set();
    setter.join();
    EXPECT_EQ(runs, 1);
}

TEST_F(TimerTest, PeriodicRoutineRunsOncePerAlertableWaitWithoutPilingUp) {
    std::atomic<int> runs{0};
    WaitableTimer timer = WaitableTimer::create(ResetMode::Auto);
    ASSERT_TRUE(timer.set(relativeMs(2), 2, [&] { ++runs; }));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sleepEx(5000, true), kWaitIoCompletion);
    EXPECT_EQ(runs, 3);
    // Several periods pass outside alertable waits; one call at most is waiting meanwhile.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(waitForSingle(timer, 5000), kWaitObject0);
    const int before = runs;
    EXPECT_EQ(sleepEx(0, true), kWaitIoCompletion);
    EXPECT_EQ(runs, before + 1);
    EXPECT_TRUE(timer.cancel());
    EXPECT_EQ(sleepEx(0, true), 0u);  // cancel also takes back a queued call
}

TEST_F(TimerTest, ClosedTimerNeitherFiresNorRuns) {
    std::atomic<int> runs{0};
    {
        WaitableTimer timer = WaitableTimer::create(ResetMode::Auto);
        ASSERT_TRUE(timer.set(relativeMs(1), 1, [&] { ++runs; }));
    }
    // A call queued before the close may still end the sleep, but the routine is not run.
    const std::uint32_t slept = sleepEx(20, true);
    EXPECT_TRUE(slept == 0 || slept == kWaitIoCompletion) << slept;
    EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace kova::sync
