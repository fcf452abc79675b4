// One CThread started and stopped by two users at once, over and over (bounded rounds): the start
// count and the thread never part.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kova/testsupport/TempRoot.h"
#include "linkhost/runtime/Thread.h"
#include "linkhost/runtime/trace.h"

namespace linkhost {
namespace {

class ThreadStressTest : public kova::testsupport::RootedTest {
  protected:
    void SetUp() override { ASSERT_EQ(TraceOpen((root() / "comlog.txt").c_str(), 8, 0), 1); }
    void TearDown() override { TraceClose(); }
};

// Two users start and stop one thread at the same time, over and over: while a user holds its
// start, a thread must exist (a Start between the last Stop's count and its end must not keep
// the thread that Stop then ends).
TEST_F(ThreadStressTest, ConcurrentStartsAndStopsNeverLeaveACountWithoutAThread) {
    CThread thread;
    std::atomic<int> without{0};
    const auto user = [&] {
        for (int round = 0; round < 1000; ++round) {
            thread.Start();
            if (thread.GetThreadId() == 0) ++without;
            thread.Stop(kInfinite);
        }
    };
    std::thread other(user);
    user();
    other.join();
    EXPECT_EQ(without.load(), 0);
    EXPECT_EQ(thread.GetStartCount(), 0);
    EXPECT_EQ(thread.GetThreadId(), 0u);
}

}  // namespace
}  // namespace linkhost
