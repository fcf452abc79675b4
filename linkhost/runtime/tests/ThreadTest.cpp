// Lock objects, alertable waits and the CThread life cycle with its trace lines, on real threads
// and the real process-wide trace log of each test's own root.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "LogFiles.h"
#include "kova/testsupport/TempRoot.h"
#include "linkhost/runtime/Alertable.h"
#include "linkhost/runtime/SyncObjects.h"
#include "linkhost/runtime/Thread.h"
#include "linkhost/runtime/trace.h"

namespace linkhost {
namespace {

using kova::testsupport::RootedTest;
using kova::testsupport::waitUntil;
using Clock = std::chrono::steady_clock;

// Fixture that opens the process-wide trace log as comlog.txt under each test's root and closes it
// in TearDown. CloseAndReadTexts closes it early and hands back its lines through TextsOf for
// checking. The thread tests run Worker, whose overrides record whether ExitInstance ran and which
// thread ran Run. Its 'Thread(CWorker: 0x...) ' lines, named with Hex, are matched against the
// thread id seen. The lock-object and alertable-wait tests use no log and run on plain threads and
// a waitable timer.
class TracedTest : public RootedTest {
  protected:
    void SetUp() override {
        m_log = root() / "comlog.txt";
        // TraceOpen is expected to return 1; the test stops here otherwise.
        ASSERT_EQ(TraceOpen(m_log.c_str(), 8, 0), 1);
    }
    void TearDown() override { TraceClose(); }
    std::vector<std::string> CloseAndReadTexts() {
        TraceClose();
        return testing::TextsOf(m_log);
    }
    std::filesystem::path m_log;
};

// Builds the upper-case 0x form in which the trace lines name a thread.
std::string Hex(kova::sync::ThreadId id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", id);
    return text;
}

std::size_t CountOf(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

// Overrides CThread's hooks: InitInstance returns m_init, ExitInstance sets m_exited, and Run
// returns 7, which the log reports as exit(7).
class Worker : public CThread {
  public:
    const char* GetClassName() const override { return "CWorker"; }
    bool InitInstance() override { return m_init; }
    std::int32_t ExitInstance() override {
        m_exited = true;
        return 0;
    }
    std::uint32_t Run() override {
        m_id = kova::sync::currentThreadId();
        // With m_quitItself set, the thread ends itself through Terminate before the base Run.
        if (m_quitItself) Terminate(kInfinite);
        CThread::Run();
        return 7;
    }

    bool m_init = true;
    bool m_quitItself = false;
    std::atomic<bool> m_exited{false};
    std::atomic<kova::sync::ThreadId> m_id{0};
};

TEST_F(TracedTest, StartTwiceStopOnceKeepsTheThreadAndTheLastStopEndsIt) {
    Worker worker;
    EXPECT_TRUE(worker.Start());
    // Two Starts raise the count to 2 for one thread, so the first Stop returns 1 and leaves the
    // thread running.
    EXPECT_TRUE(worker.Start());
    ASSERT_TRUE(worker.RunningEvent().Lock(5000));
    const kova::sync::ThreadId id = worker.GetThreadId();
    EXPECT_EQ(worker.Stop(kInfinite), 1);
    EXPECT_EQ(worker.GetState(), CThread::kRunning);

    std::atomic<kova::sync::ThreadId> ranOn{0};
    // The APC must run on the thread the id names, which shows the thread is still alive after the
    // first Stop.
    EXPECT_TRUE(worker.QueueAPC([&] { ranOn = kova::sync::currentThreadId(); }));
    EXPECT_TRUE(waitUntil([&] { return ranOn.load() == id; }));

    EXPECT_EQ(worker.Stop(kInfinite), 0);
    EXPECT_EQ(worker.GetState(), CThread::kExited);
    EXPECT_TRUE(worker.m_exited);
    // A Stop with no Start left keeps the count at 0 and returns 0, and after it an APC can no
    // longer be queued.
    EXPECT_EQ(worker.Stop(kInfinite), 0);  // unpaired: the count stays at 0
    EXPECT_FALSE(worker.QueueAPC([] {}));

    const auto texts = CloseAndReadTexts();
    const std::string name = "Thread(CWorker: " + Hex(id) + ") ";
    const auto at = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t); };
    // Each of the four lines appears once; the order checks then need creation and begins before
    // ends, and ends before the exit line.
    for (const char* step : {"CreateThread ok", "begins", "ends", "exit(7)"})
        EXPECT_EQ(CountOf(texts, name + step), 1u) << step << ::testing::PrintToString(texts);
    EXPECT_LT(at(name + "CreateThread ok"), at(name + "ends"));
    EXPECT_LT(at(name + "begins"), at(name + "ends"));
    EXPECT_LT(at(name + "ends"), at(name + "exit(7)"));
}

TEST_F(TracedTest, ThreadWhoseInitFailsWritesOnlyItsExitLine) {
    Worker worker;
    worker.m_init = false;
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(waitUntil([&] { return worker.GetState() == CThread::kExited; }));
    const kova::sync::ThreadId id = worker.GetThreadId();
    worker.Stop(kInfinite);
    // A failed InitInstance skips ExitInstance and writes exit(-1) with no begins or ends lines.
    EXPECT_FALSE(worker.m_exited);

    const auto texts = CloseAndReadTexts();
    const std::string name = "Thread(CWorker: " + Hex(id) + ") ";
    EXPECT_EQ(CountOf(texts, name + "exit(-1)"), 1u);
    EXPECT_EQ(CountOf(texts, name + "begins"), 0u);
    EXPECT_EQ(CountOf(texts, name + "ends"), 0u);
}

TEST_F(TracedTest, TerminateFromTheThreadItselfDoesNotWait) {
    Worker worker;
    worker.m_quitItself = true;
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(waitUntil([&] { return worker.GetState() == CThread::kExited; }));
    // After a Terminate from its own thread, the thread id reads 0.
    EXPECT_EQ(worker.GetThreadId(), 0u);  // the handle was given up
    EXPECT_EQ(worker.Stop(kInfinite), 0);

    // A later Start makes a new thread (the stop event is cleared first).
    worker.m_quitItself = false;
    worker.m_exited = false;
    // The same object starts again, and the new thread runs until Stop, which calls ExitInstance.
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.RunningEvent().Lock(5000));
    EXPECT_EQ(worker.Stop(kInfinite), 0);
    EXPECT_TRUE(worker.m_exited);
}

TEST(SyncObjects, NamedObjectsOpenTheExistingOneAndUnnamedAreTheirOwn) {
    kova::testsupport::TempRoot root;
    CEvent first(false, true, "lh-test-event");
    CEvent second(false, true, "lh-test-event");
    ASSERT_TRUE(first.IsValid() && second.IsValid());
    EXPECT_TRUE(first.SetEvent());
    // The two CEvents share one name, so setting first signals second, and resetting second clears
    // first.
    EXPECT_TRUE(second.Lock(0));
    EXPECT_TRUE(second.ResetEvent());
    EXPECT_FALSE(first.Lock(0));

    CSemaphore a(0, 5, "lh-test-semaphore");
    CSemaphore b(3, 5, "lh-test-semaphore");  // opens a's: the counts of the call are ignored
    // b finds no count, since it shares a's count of 0; a's Unlock then lets b take one.
    EXPECT_FALSE(b.Lock(0));
    EXPECT_TRUE(a.Unlock());
    EXPECT_TRUE(b.Lock(0));

    CMutex m1(false, "lh-test-mutex");
    CMutex m2(false, "lh-test-mutex");
    ASSERT_TRUE(m1.Lock(0));
    EXPECT_TRUE(m1.Lock(0));  // recursive for its owner
    // Another thread cannot take the named mutex through m2 while this thread holds it twice
    // through m1.
    std::thread other([&] { EXPECT_FALSE(m2.Lock(0)); });
    other.join();
    EXPECT_TRUE(m1.Unlock());
    EXPECT_TRUE(m1.Unlock());
    // Two locks need two unlocks, and a third unlock fails.
    EXPECT_FALSE(m1.Unlock());  // not owned any more

    CEvent none;
    // A default CEvent does not pass a zero wait.
    EXPECT_FALSE(none.Lock(0));
    EXPECT_EQ(std::string(a.GetClassName()), "CSemaphore");
    EXPECT_EQ(std::string(m1.GetClassName()), "CMutex");
    EXPECT_EQ(std::string(first.GetClassName()), "CEvent");
}

TEST(SyncObjects, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
    CCriticalSection section;
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                CAutoLock outer(section);
                CAutoLock inner(section);
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    // The total is exact only if the nested locks kept the other threads out: 4 × 1000 = 4000.
    EXPECT_EQ(counter, 4000);
}

// An APC that arrives during an alertable wait restarts the wait with its full time-out.
TEST(AlertableWaits, AnApcRestartsTheWaitWithItsFullTimeout) {
    CSemaphore semaphore(0, 1);
    std::atomic<bool> apcRan{false};
    auto timer = kova::sync::WaitableTimer::create(kova::sync::ResetMode::Manual);
    const auto start = Clock::now();
    ASSERT_TRUE(timer.set(-150 * 10000, 0, [&] { apcRan = true; }));
    // The timer's APC runs partway through the 300 wait and restarts it, so the whole wait is
    // expected to last at least 440 ms before it times out.
    EXPECT_EQ(AlertableWait(semaphore.Handle(), 300), kova::sync::kWaitTimeout);
    const auto elapsed = Clock::now() - start;
    EXPECT_TRUE(apcRan);
    EXPECT_GE(elapsed, std::chrono::milliseconds(440));

    ASSERT_TRUE(timer.set(-50 * 10000, 0, [&] { semaphore.Unlock(); }));
    // Here the APC unlocks the semaphore, so the endless wait ends on object 0.
    EXPECT_EQ(AlertableWait(semaphore.Handle(), kInfinite), kova::sync::kWaitObject0);

    const kova::sync::Waitable* both[] = {&semaphore.Handle(), &timer};
    ASSERT_TRUE(timer.set(-20 * 10000, 0, [] {}));
    // The previous wait took the semaphore's count, leaving it at 0, so only the timer at index 1
    // can end this wait.
    EXPECT_EQ(AlertableWaitMultiple(2, both, false, 5000), kova::sync::kWaitObject0 + 1);
    // A 1 ms alertable sleep is expected to return 0.
    EXPECT_EQ(AlertableSleep(1), 0u);
}

}  // namespace
}  // namespace linkhost
