// Named objects shared between processes: a second process (sync_helper) owns, sets, releases
// or waits, and is killed with SIGKILL while owning a mutex.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "ChildProcess.h"
#include "SyncTesting.h"

namespace kova::sync {
namespace {

using kova::testsupport::RootedTest;
using testing::ChildProcess;

class ProcessTest : public RootedTest {};

// Decimal text of a value, matching how the helper prints numbers.
std::string line(std::uint32_t a) {
    return std::to_string(a);
}

TEST_F(ProcessTest, NamedMutexIsOwnedByOneProcessAtATime) {
    Mutex mutex = Mutex::create(false, "shared-mutex");
    ASSERT_EQ(lastError(), err::kSuccess);
    ChildProcess child({"hold-mutex", "shared-mutex"});
    ASSERT_TRUE(child.started());
    // The child opened the existing name (183) and owns the mutex.
    EXPECT_EQ(child.readLine(), "owned " + line(kWaitObject0) + " " + line(err::kAlreadyExists));
    // The child holds the mutex, so a short wait here times out.
    EXPECT_EQ(waitForSingle(mutex, 20), kWaitTimeout);
    EXPECT_FALSE(mutex.release());
    EXPECT_EQ(lastError(), err::kNotOwner);
    std::atomic<std::uint32_t> result{kWaitFailed};
    std::jthread waiter([&] {
        // The waiter releases the mutex if it took it, so its thread does not end as an abandoning
        // owner.
        result = waitForSingle(mutex, 10000);
        if (result == kWaitObject0) {
            EXPECT_TRUE(mutex.release());
        }
    });
    child.send("release");
    EXPECT_EQ(child.readLine(), "released 1");
    waiter.join();
    EXPECT_EQ(result, kWaitObject0);
    // finish closes the child's input and expects exit status 0.
    EXPECT_EQ(child.finish(), 0);
}

TEST_F(ProcessTest, OwnerKilledWithSigkillLeavesTheMutexAbandoned) {
    struct Case {
        const char* what;
        bool withLocalEvent;  // a mixed wait re-checks named objects on its own
        std::uint32_t expected;
    };
    // The local event is never set, so the mutex sits at index 0 in the single wait and at index 1
    // in the mixed one.
    for (const Case c : {Case{"single wait", false, kWaitAbandoned0},
                         Case{"mixed wait", true, kWaitAbandoned0 + 1}}) {
        const std::string name =
            std::string("killed-owner-") + (c.withLocalEvent ? "mixed" : "single");
        Mutex mutex = Mutex::create(false, name);
        Event local = Event::create(ResetMode::Manual, false);
        ChildProcess child({"hold-mutex", name});
        ASSERT_TRUE(child.started());
        // Checks only that the line begins with "owned 0 ": rfind at position 0 returns 0 exactly
        // when the line has that prefix.
        ASSERT_EQ(child.readLine().rfind("owned 0 ", 0), 0u) << c.what;
        std::atomic<std::uint32_t> result{kWaitFailed};
        std::jthread waiter([&] {
            result = c.withLocalEvent ? waitForMultiple({&local, &mutex}, false, 10000)
                                      : waitForSingle(mutex, 10000);
            if (result == c.expected) {
                EXPECT_TRUE(mutex.release()) << c.what;  // the waiter owns it now
                EXPECT_FALSE(mutex.release()) << c.what;
            }
        });
        // SIGKILL gives the child no chance to release, so the waiter sees abandonment, whether it
        // is already asleep or only starts its wait afterwards.
        child.killHard();
        waiter.join();
        EXPECT_EQ(result, c.expected) << c.what;
        // After the waiter's release, a new wait here gets the plain kWaitObject0.
        EXPECT_EQ(waitForSingle(mutex, 0), kWaitObject0) << c.what << ": reported once";
        EXPECT_TRUE(mutex.release());
    }
}

TEST_F(ProcessTest, NamedEventSetInAnotherProcessWakesAWaiter) {
    struct Case {
        const char* what;
        bool withLocalEvent;
        std::uint32_t expected;
    };
    for (const Case c :
         {Case{"single wait", false, kWaitObject0}, Case{"mixed wait", true, kWaitObject0 + 1}}) {
        Event named = Event::create(ResetMode::Auto, false, "wake-me");
        Event local = Event::create(ResetMode::Manual, false);
        std::atomic<std::uint32_t> result{kWaitFailed};
        std::jthread waiter([&] {
            result = c.withLocalEvent ? waitForMultiple({&local, &named}, false, 10000)
                                      : waitForSingle(named, 10000);
        });
        // The child may set the event before the waiter sleeps. An auto event stays signalled
        // until a wait takes it, so the result is the same either way.
        ChildProcess child({"set-event", "wake-me"});
        EXPECT_EQ(child.readLine(), "set 1 0") << c.what;
        waiter.join();
        EXPECT_EQ(result, c.expected) << c.what;
        // The waiter's wait took the signal.
        EXPECT_EQ(waitForSingle(named, 0), kWaitTimeout) << c.what << ": auto reset, taken";
        EXPECT_EQ(child.finish(), 0);
    }
}

TEST_F(ProcessTest, WaiterInAnotherProcessWakesWhenThisOneSets) {
    ChildProcess child({"wait-event", "set-from-parent"});
    // The child created the event and reports ready.
    ASSERT_EQ(child.readLine(), "ready 0");                         // the child created it
    // The name already belongs to an event made by another process, so a mutex create fails with
    // kInvalidHandle.
    EXPECT_FALSE(Mutex::create(false, "set-from-parent").valid());  // another process's event
    EXPECT_EQ(lastError(), err::kInvalidHandle);
    // Opens the child's event by name.
    Event event = Event::create(ResetMode::Manual, false, "set-from-parent");
    EXPECT_EQ(lastError(), err::kAlreadyExists);
    EXPECT_TRUE(event.set());
    EXPECT_EQ(child.readLine(), "result " + line(kWaitObject0));
    EXPECT_EQ(waitForSingle(event, 0), kWaitTimeout);  // the child's auto reset took it
    EXPECT_EQ(child.finish(), 0);
}

TEST_F(ProcessTest, NamedSemaphoreReleasedInAnotherProcessWakesAWaiter) {
    // The count starts at 0, so the waiter can only wake when the child releases.
    Semaphore semaphore = Semaphore::create(0, 1, "counted-across");
    std::atomic<std::uint32_t> result{kWaitFailed};
    std::jthread waiter([&] { result = waitForSingle(semaphore, 10000); });
    ChildProcess child({"release-semaphore", "counted-across"});
    EXPECT_EQ(child.readLine(), "released 1");
    waiter.join();
    EXPECT_EQ(result, kWaitObject0);
    EXPECT_EQ(child.finish(), 0);
}

// Whoever creates a named object, with whatever umask, a user of another uid in the system
// root's group may open it.
TEST_F(ProcessTest, NamedObjectsAreOpenToTheRootsGroupWhateverTheUmask) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    constexpr gid_t kTerminalGroup = 4242;
    constexpr uid_t kOtherUser = 4243;
    // Gives the system root to the test group, which the helpers' access checks go by.
    ASSERT_EQ(::chown(root().c_str(), 0, kTerminalGroup), 0);
    // The strict umask is set only around the spawn, so the creator child inherits it; the
    // parent's mask is restored right after.
    const mode_t previous = ::umask(077);
    ChildProcess creator({"hold-mutex", "group-shared"});
    ::umask(previous);
    ASSERT_EQ(creator.readLine(), "owned " + line(kWaitObject0) + " " + line(err::kSuccess));

    // The helper is run as another uid with the given gid. A member of the root's group opens the
    // name with error 0.
    ChildProcess member({"open-mutex-as", std::to_string(kOtherUser),
                         std::to_string(kTerminalGroup), "group-shared"});
    EXPECT_EQ(member.readLine(), "opened 0");
    EXPECT_EQ(member.finish(), 0);
    // Outside the group the object stays closed.
    ChildProcess stranger({"open-mutex-as", std::to_string(kOtherUser),
                           std::to_string(kTerminalGroup + 10), "group-shared"});
    // The creator still owns the mutex; its destructor closes its input, kills it and reaps it.
    EXPECT_EQ(stranger.readLine(), "opened " + line(err::kAccessDenied));
}

}  // namespace
}  // namespace kova::sync
