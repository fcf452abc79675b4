// APCs: queued to a thread by id, run only inside that thread's alertable waits, which then
// end with 0xC0; non-alertable waits neither run them nor end for them.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "SyncTesting.h"

namespace kova::sync {
namespace {

using kova::testsupport::RootedTest;
using kova::testsupport::waitUntil;

class ApcTest : public RootedTest {};

// A thread that reports its id, then runs `body`.
class Worker {
  public:
    // The worker thread stores its id before running `body`, and the constructor blocks until that
    // id is visible, so `id()` is usable as soon as construction returns. `body` may already be
    // running by then.
    template <class F>
    explicit Worker(F body)
        : thread_([this, body] {
              id_ = currentThreadId();
              body();
          }) {
        // EXPECT rather than ASSERT, since a constructor cannot return out of the test. If the
        // wait times out, `id()` stays 0.
        EXPECT_TRUE(waitUntil([&] { return id_ != 0; }));
    }
    ThreadId id() const { return id_; }
    void join() { thread_.join(); }

  private:
    // Declared before `thread_`, so it is already 0 when the thread starts and writes it. With the
    // order swapped, the thread could store its id before this initializer runs and have it
    // overwritten.
    std::atomic<ThreadId> id_{0};
    // A jthread joins when destroyed, so a Worker leaving scope waits for its body. After `join()`
    // that destructor has nothing left to wait for.
    std::jthread thread_;
};

TEST_F(ApcTest, EndsAnAlertableWaitAndRunsInTheWaitingThread) {
    Event never = Event::create(ResetMode::Manual, false);
    std::atomic<std::uint32_t> result{kWaitFailed};
    std::atomic<ThreadId> ranOn{0};
    Worker worker([&] { result = waitForSingle(never, kInfinite, true); });
    // Waits until the worker really sleeps, so the APC reaches a wait already in progress rather
    // than being picked up as the wait starts.
    ASSERT_TRUE(testing::soonSleepsInWait(worker.id()));
    EXPECT_TRUE(queueApc(worker.id(), [&] { ranOn = currentThreadId(); }));
    worker.join();
    // The event is never set, so the only way the wait can end is by running the APC, which gives
    // kWaitIoCompletion.
    EXPECT_EQ(result, kWaitIoCompletion);
    EXPECT_EQ(ranOn, worker.id());
}

TEST_F(ApcTest, DoesNotEndOrRunInANonAlertableWait) {
    Event go = Event::create(ResetMode::Manual, false);
    std::atomic<int> runs{0};
    // `runsDuringPlain` starts at -1u, so reading 0 later shows the store happened and that the
    // APC had not run yet.
    std::atomic<std::uint32_t> plain{kWaitFailed}, runsDuringPlain{-1u}, alertable{kWaitFailed};
    Worker worker([&] {
        plain = waitForSingle(go, kInfinite, false);
        runsDuringPlain = runs.load();
        alertable = sleepEx(kInfinite, true);  // runs the queued one at once
    });
    ASSERT_TRUE(testing::soonSleepsInWait(worker.id()));
    EXPECT_TRUE(queueApc(worker.id(), [&] { ++runs; }));
    // Set only after the APC is queued, so the plain wait ends through the object while the APC is
    // still pending.
    go.set();
    worker.join();
    EXPECT_EQ(plain, kWaitObject0);
    EXPECT_EQ(runsDuringPlain, 0u);
    EXPECT_EQ(alertable, kWaitIoCompletion);
    EXPECT_EQ(runs, 1);
}

TEST_F(ApcTest, QueuedApcsRunInOrderBeforeAnAlertableWaitLooksAtObjects) {
    Event set = Event::create(ResetMode::Manual, true);
    std::vector<int> order;
    const ThreadId self = currentThreadId();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queueApc(self, [&order, i] { order.push_back(i); }));
    // A non-alertable wait on a signalled event returns at once and leaves the three APCs queued.
    EXPECT_EQ(waitForSingle(set, 0, false), kWaitObject0);
    EXPECT_TRUE(order.empty());
    // The event is signalled, yet the alertable wait runs all three APCs first, in queue order,
    // and reports kWaitIoCompletion instead of the object.
    EXPECT_EQ(waitForSingle(set, kInfinite, true), kWaitIoCompletion);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // With the queue now empty, the alertable wait sees the signalled event.
    EXPECT_EQ(waitForSingle(set, 0, true), kWaitObject0);
}

TEST_F(ApcTest, AlertableSleepEndsForAnApcOrAfterItsTime) {
    // No APC is queued, so the alertable 5 ms sleep runs out its time and returns 0; a zero
    // non-alertable sleep returns 0 at once.
    EXPECT_EQ(sleepEx(5, true), 0u);
    EXPECT_EQ(sleepEx(0, false), 0u);
    Worker worker([] { EXPECT_EQ(sleepEx(kInfinite, true), kWaitIoCompletion); });
    ASSERT_TRUE(testing::soonSleepsInWait(worker.id()));
    EXPECT_TRUE(queueApc(worker.id(), [] {}));
    worker.join();
}

TEST_F(ApcTest, ReachesThreadsByIdOrByHandle) {
    std::atomic<int> runs{0};
    Thread thread = Thread::start([&] { return sleepEx(kInfinite, true); });
    ASSERT_TRUE(thread.valid());
    // No check that the thread sleeps first: an APC queued before the thread reaches sleepEx still
    // ends that sleep, because queued APCs run as an alertable wait begins.
    EXPECT_TRUE(queueApc(thread, [&] { ++runs; }));
    thread.join();
    std::uint32_t code = 0;
    EXPECT_TRUE(thread.exitCode(&code));
    // Thread::start keeps the callable's return value as the exit code, here the result of
    // sleepEx.
    EXPECT_EQ(code, kWaitIoCompletion);
    EXPECT_EQ(runs, 1);
}

TEST_F(ApcTest, UnknownOrEndedThreadsAreRefusedAndPendingApcsAreDropped) {
    // `token` is captured by the dropped APC. A use count of 1 afterwards shows the queue
    // destroyed its copy, and a value of 0 shows the APC never ran.
    auto token = std::make_shared<int>(0);
    ThreadId ended = 0;
    {
        Worker worker([] {});
        ended = worker.id();
        // Queued to a thread that never waits alertably again: dropped when it ends.
        queueApc(worker.id(), [token] { ++*token; });
        worker.join();
    }
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_EQ(*token, 0);
    // An id whose thread has ended is refused with kInvalidHandle, as is an empty Thread handle
    // below.
    EXPECT_FALSE(queueApc(ended, [] {}));
    EXPECT_EQ(lastError(), err::kInvalidHandle);
    EXPECT_FALSE(queueApc(Thread(), [] {}));
    EXPECT_EQ(lastError(), err::kInvalidHandle);
}

}  // namespace
}  // namespace kova::sync
