// Mutexes: recursive ownership, release only by the owner, and abandonment when the owning
// thread ends without releasing.
#include <atomic>
#include <thread>

#include "SyncTesting.h"

namespace kova::sync {
namespace {

using kova::testsupport::RootedTest;

class MutexTest : public RootedTest {};

// Runs `body` on a new thread and waits for it to end.
template <class F>
void onOtherThread(F body) {
    // A temporary jthread joined at once, so `body` runs on a thread with a different id, which is
    // what the ownership checks need.
    std::jthread(body).join();
}

TEST_F(MutexTest, OwnershipIsRecursive) {
    // Created owned at level 1; the two waits raise it to 3. Each loop pass shows another thread
    // still cannot take it, then drops one level, so the fourth release fails.
    Mutex mutex = Mutex::create(true);
    EXPECT_EQ(waitForSingle(mutex, 0), kWaitObject0);
    EXPECT_EQ(waitForSingle(mutex, 0), kWaitObject0);
    for (int level = 0; level < 3; ++level) {
        onOtherThread([&] { EXPECT_EQ(waitForSingle(mutex, 0), kWaitTimeout); });
        EXPECT_TRUE(mutex.release()) << "level " << level;
    }
    EXPECT_FALSE(mutex.release());
    EXPECT_EQ(lastError(), err::kNotOwner);
    // Back at level 0, another thread can take the mutex; releasing it there leaves it free again.
    onOtherThread([&] {
        EXPECT_EQ(waitForSingle(mutex, 0), kWaitObject0);
        EXPECT_TRUE(mutex.release());
    });
}

TEST_F(MutexTest, ReleaseByAnotherThreadFailsWith288) {
    Mutex mutex = Mutex::create(false);
    // A release on a mutex nobody owns fails with kNotOwner.
    EXPECT_FALSE(mutex.release());  // nobody owns it
    EXPECT_EQ(lastError(), err::kNotOwner);
    ASSERT_EQ(waitForSingle(mutex, 0), kWaitObject0);
    onOtherThread([&] {
        // A release from a thread that does not own the mutex fails and leaves ownership
        // unchanged, so the owner's release below still succeeds.
        EXPECT_FALSE(mutex.release());
        EXPECT_EQ(lastError(), err::kNotOwner);
    });
    EXPECT_TRUE(mutex.release());
}

TEST_F(MutexTest, ReleaseHandsTheMutexToAWaitingThread) {
    Mutex mutex = Mutex::create(true);
    std::atomic<ThreadId> waiter{0};
    std::atomic<std::uint32_t> result{kWaitFailed};
    std::jthread thread([&] {
        waiter = currentThreadId();
        result = waitForSingle(mutex, kInfinite);
        // The waiter gives the mutex back before its thread ends, so the mutex is not left
        // abandoned.
        EXPECT_TRUE(mutex.release());
    });
    ASSERT_TRUE(kova::testsupport::waitUntil([&] { return waiter != 0; }));
    // Makes sure the release hands the mutex to a wait that is already sleeping.
    ASSERT_TRUE(testing::soonSleepsInWait(waiter));
    EXPECT_TRUE(mutex.release());
    thread.join();
    EXPECT_EQ(result, kWaitObject0);
}

TEST_F(MutexTest, AbandonedWhenTheOwnerThreadEnds) {
    Event other = Event::create(ResetMode::Manual, false);
    struct Case {
        const char* how;
        void (*endOwner)(Mutex&);
    };
    // Three ways for an owning thread to end without releasing: a plain std::jthread, a Thread
    // whose exit code is the wait result, and an owner at level 2.
    const Case cases[] = {
        {"std::thread",
         [](Mutex& m) {
             std::jthread([&] { EXPECT_EQ(waitForSingle(m, 0), kWaitObject0); }).join();
         }},
        {"Thread::start",
         [](Mutex& m) {
             Thread t = Thread::start([&] { return waitForSingle(m, 0); });
             t.join();
             std::uint32_t code = 1;
             EXPECT_TRUE(t.exitCode(&code));
             EXPECT_EQ(code, kWaitObject0);
         }},
        {"recursive owner",
         [](Mutex& m) {
             std::jthread([&] {
                 EXPECT_EQ(waitForSingle(m, 0), kWaitObject0);
                 EXPECT_EQ(waitForSingle(m, 0), kWaitObject0);
             }).join();
         }},
    };
    for (const auto& c : cases) {
        Mutex mutex = Mutex::create(false);
        c.endOwner(mutex);
        // Reported once, at the index of the mutex, and the caller owns it afterwards.
        EXPECT_EQ(waitForMultiple({&other, &mutex}, false, 0), kWaitAbandoned0 + 1) << c.how;
        // The caller owns the mutex now, so another thread's zero wait times out.
        onOtherThread([&] { EXPECT_EQ(waitForSingle(mutex, 0), kWaitTimeout) << c.how; });
        EXPECT_TRUE(mutex.release()) << c.how;
        EXPECT_FALSE(mutex.release()) << c.how;  // one level only
        // Abandonment was reported once; a new wait gets the plain kWaitObject0.
        EXPECT_EQ(waitForSingle(mutex, 0), kWaitObject0) << c.how;
        EXPECT_TRUE(mutex.release());
    }
}

TEST_F(MutexTest, AbandonmentWakesAWaitingThread) {
    Mutex mutex = Mutex::create(false);
    Event owned = Event::create(ResetMode::Manual, false);
    Event end = Event::create(ResetMode::Manual, false);
    std::jthread owner([&] {
        EXPECT_EQ(waitForSingle(mutex, 0), kWaitObject0);
        owned.set();
        waitForSingle(end, kInfinite);
    });
    // The `owned` event ensures the owner holds the mutex before the waiter starts, so the waiter
    // cannot take it first.
    ASSERT_EQ(waitForSingle(owned, 5000), kWaitObject0);
    std::atomic<std::uint32_t> result{kWaitFailed};
    std::jthread waiter([&] {
        result = waitForSingle(mutex, kInfinite);
        // Releases only when the wait took the mutex, so a failed wait adds no second failure.
        if (result == kWaitAbandoned0) {
            EXPECT_TRUE(mutex.release());
        }
    });
    // Ends the owner while it still owns the mutex. The waiter gets kWaitAbandoned0 whether it is
    // already sleeping or only starts its wait afterwards.
    end.set();
    owner.join();
    waiter.join();
    EXPECT_EQ(result, kWaitAbandoned0);
}

TEST_F(MutexTest, WaitForAllWithAnAbandonedMutexTakesEverything) {
    Mutex mutex = Mutex::create(false);
    Semaphore semaphore = Semaphore::create(1, 1);
    onOtherThread([&] { EXPECT_EQ(waitForSingle(mutex, 0), kWaitObject0); });
    // In a wait-all, the abandoned mutex at index 1 decides the result, yet the semaphore is still
    // taken: its count drops from 1 to 0, as the timeout below shows.
    EXPECT_EQ(waitForMultiple({&semaphore, &mutex}, true, 0), kWaitAbandoned0 + 1);
    EXPECT_EQ(waitForSingle(semaphore, 0), kWaitTimeout);
    EXPECT_TRUE(mutex.release());
}

}  // namespace
}  // namespace kova::sync
