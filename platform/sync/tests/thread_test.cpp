// Threads started by the layer: ids, exit codes, the handle signalled at the end, join.
#include <atomic>

#include "SyncTesting.h"

namespace kova::sync {
namespace {

using kova::testsupport::RootedTest;

class ThreadTest : public RootedTest {};

TEST_F(ThreadTest, HandleIsSignalledWhenTheFunctionReturns) {
    Event go = Event::create(ResetMode::Manual, false);
    // Atomic because the started thread writes it while this thread reads it afterwards.
    std::atomic<ThreadId> inside{0};
    Thread thread = Thread::start([&] {
        inside = currentThreadId();
        waitForSingle(go, kInfinite);
        return 42u;
    });
    ASSERT_TRUE(thread.valid());
    EXPECT_NE(thread.id(), 0u);
    EXPECT_NE(thread.id(), currentThreadId());
    std::uint32_t code = 0;
    // The function is blocked on go, so it cannot have returned yet, and exitCode still succeeds
    // and reports 259.
    EXPECT_TRUE(thread.exitCode(&code));
    EXPECT_EQ(code, 259u);  // still active
    EXPECT_EQ(waitForSingle(thread, 0), kWaitTimeout);
    // Setting go lets the function return, and its return value 42 becomes the exit code read
    // below.
    go.set();
    EXPECT_EQ(waitForSingle(thread, 5000), kWaitObject0);
    EXPECT_EQ(waitForSingle(thread, 0), kWaitObject0);  // stays signalled
    EXPECT_TRUE(thread.exitCode(&code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(inside, thread.id());
    thread.join();
}

TEST_F(ThreadTest, JoinWaitsForTheEndAndIsANoOpFromTheThreadItself) {
    std::atomic<bool> joinedSelf{false};
    Thread thread;
    Event started = Event::create(ResetMode::Manual, false);
    // The function captures thread by reference and waits on started, so it reads thread only
    // after this assignment has finished.
    thread = Thread::start([&] {
        waitForSingle(started, kInfinite);
        // A join from the thread itself must return at once; if it waited, joinedSelf would never
        // be set and the outer join would never end.
        thread.join();
        joinedSelf = true;
        return 0u;
    });
    started.set();
    thread.join();
    EXPECT_TRUE(joinedSelf);
    EXPECT_EQ(waitForSingle(thread, 0), kWaitObject0);
}

TEST_F(ThreadTest, ClosedHandleLeavesTheThreadRunning) {
    Event done = Event::create(ResetMode::Manual, false);
    // The function keeps its own copy of the event handle, and the Thread's handle is closed
    // straight away.
    Thread::start([done]() mutable {
        done.set();
        return 0u;
    }).close();
    // done being signalled shows that the function still ran to its end after its handle was
    // closed.
    EXPECT_EQ(waitForSingle(done, 5000), kWaitObject0);
    Thread().join();  // invalid handle: nothing to join
    EXPECT_EQ(Thread().id(), 0u);
    EXPECT_FALSE(Thread().exitCode(nullptr));
    EXPECT_EQ(lastError(), err::kInvalidHandle);
}

TEST_F(ThreadTest, EmptyFunctionIsRefused) {
    EXPECT_FALSE(Thread::start({}).valid());
    EXPECT_EQ(lastError(), err::kInvalidParameter);
}

}  // namespace
}  // namespace kova::sync
