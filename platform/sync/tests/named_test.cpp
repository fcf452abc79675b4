// Named objects within one process: create and open rules (183, 2, 6), one object per name
// whatever the number of handles, per-root name spaces, and removal after the last close.
#include <atomic>
#include <thread>

#include "SyncTesting.h"

namespace kova::sync {
namespace {

using kova::testsupport::RootedTest;
using kova::testsupport::TempRoot;

class NamedTest : public RootedTest {};

// One create and one open per kind, so tables can run across kinds.
struct Kind {
    const char* name;
    Waitable (*create)(std::string_view);
    Waitable (*open)(std::string_view);
};
const Kind kKinds[] = {
    {"event",
     [](std::string_view n) -> Waitable { return Event::create(ResetMode::Auto, false, n); },
     [](std::string_view n) -> Waitable { return Event::open(n); }},
    {"mutex", [](std::string_view n) -> Waitable { return Mutex::create(false, n); },
     [](std::string_view n) -> Waitable { return Mutex::open(n); }},
    {"semaphore", [](std::string_view n) -> Waitable { return Semaphore::create(0, 1, n); },
     [](std::string_view n) -> Waitable { return Semaphore::open(n); }},
    {"timer",
     [](std::string_view n) -> Waitable { return WaitableTimer::create(ResetMode::Auto, n); },
     nullptr},
};

TEST_F(NamedTest, CreateReportsWhetherTheNameExisted) {
    for (const auto& kind : kKinds) {
        // The first create of a name reports kSuccess; the second reports kAlreadyExists and
        // returns a handle to the same object.
        Waitable first = kind.create("created-twice");
        ASSERT_TRUE(first.valid()) << kind.name;
        EXPECT_EQ(lastError(), err::kSuccess) << kind.name;
        Waitable second = kind.create("created-twice");
        ASSERT_TRUE(second.valid()) << kind.name;
        EXPECT_EQ(lastError(), err::kAlreadyExists) << kind.name;
        EXPECT_EQ(first.object(), second.object()) << kind.name;
    }
}

TEST_F(NamedTest, OpenFindsOnlyExistingNamesOfItsKind) {
    for (const auto& kind : kKinds) {
        if (!kind.open) continue;
        // Clearing the error first shows that open itself set kFileNotFound, not some earlier
        // call.
        setLastError(0);
        EXPECT_FALSE(kind.open("nobody-made-this").valid()) << kind.name;
        EXPECT_EQ(lastError(), err::kFileNotFound) << kind.name;
        // An empty name is refused with kInvalidParameter, which differs from the error for a name
        // that does not exist.
        EXPECT_FALSE(kind.open("").valid()) << kind.name;
        EXPECT_EQ(lastError(), err::kInvalidParameter) << kind.name;
        Waitable made = kind.create("opened");
        Waitable opened = kind.open("opened");
        ASSERT_TRUE(opened.valid()) << kind.name;
        EXPECT_EQ(made.object(), opened.object()) << kind.name;
    }
}

TEST_F(NamedTest, NameOfAnotherKindFailsWith6) {
    for (const auto& holder : kKinds) {
        // `held` is destroyed at the end of each outer pass, so the name is free again for the
        // next holder.
        Waitable held = holder.create("taken");
        ASSERT_TRUE(held.valid());
        for (const auto& other : kKinds) {
            if (&other == &holder) continue;
            setLastError(0);
            // Every other kind fails on a name held by this kind, for create and for open, with
            // kInvalidHandle.
            EXPECT_FALSE(other.create("taken").valid()) << other.name << " over " << holder.name;
            EXPECT_EQ(lastError(), err::kInvalidHandle);
            if (!other.open) continue;
            EXPECT_FALSE(other.open("taken").valid()) << other.name << " over " << holder.name;
            EXPECT_EQ(lastError(), err::kInvalidHandle);
        }
    }
}

TEST_F(NamedTest, ExistingObjectKeepsItsStateAndSettings) {
    Event manual = Event::create(ResetMode::Manual, true, "settings");
    // The existing manual, signalled event is returned, and this call's auto-reset and
    // non-signalled settings are ignored.
    Event again = Event::create(ResetMode::Auto, false, "settings");
    EXPECT_EQ(lastError(), err::kAlreadyExists);
    EXPECT_EQ(waitForSingle(again, 0), kWaitObject0);
    EXPECT_EQ(waitForSingle(again, 0), kWaitObject0);  // still manual reset
    Semaphore counted = Semaphore::create(1, 2, "counted");
    Semaphore other = Semaphore::create(0, 100, "counted");
    // The existing semaphore has count 1 and maximum 2, so releasing 1 reaches 2; another release
    // would make 3.
    EXPECT_TRUE(other.release(1));
    EXPECT_FALSE(other.release(1));  // the existing maximum of 2 holds
    EXPECT_EQ(lastError(), err::kTooManyPosts);
    Mutex owned = Mutex::create(true, "owned");
    std::jthread([] {
        // Creating an existing name with initial ownership does not take the mutex, and the main
        // thread's hold makes this wait time out.
        Mutex mine = Mutex::create(true, "owned");  // exists: not taken
        EXPECT_EQ(lastError(), err::kAlreadyExists);
        EXPECT_EQ(waitForSingle(mine, 0), kWaitTimeout);
    }).join();
    EXPECT_TRUE(owned.release());
}

TEST_F(NamedTest, ObjectIsRemovedAfterItsLastHandleCloses) {
    {
        Event event = Event::create(ResetMode::Manual, true, "short-lived");
        // The opened `copy` keeps the object alive after `event` closes, so the create finds it
        // still signalled.
        Event copy = Event::open("short-lived");
        event.close();
        Event still = Event::create(ResetMode::Manual, false, "short-lived");
        EXPECT_EQ(lastError(), err::kAlreadyExists);
        EXPECT_EQ(waitForSingle(still, 0), kWaitObject0);
    }
    // All three handles closed at the end of the block, so the name was removed: this create
    // reports kSuccess and starts unsignalled.
    Event fresh = Event::create(ResetMode::Manual, false, "short-lived");
    EXPECT_EQ(lastError(), err::kSuccess);
    EXPECT_EQ(waitForSingle(fresh, 0), kWaitTimeout);
}

TEST_F(NamedTest, EachSystemRootHasItsOwnNames) {
    Event here = Event::create(ResetMode::Manual, true, "per-root");
    {
        // While `elsewhere` lives, the same name creates a new, unsignalled object with kSuccess,
        // although `here` is signalled.
        TempRoot elsewhere;
        Event there = Event::create(ResetMode::Manual, false, "per-root");
        EXPECT_EQ(lastError(), err::kSuccess);
        EXPECT_EQ(waitForSingle(there, 0), kWaitTimeout);
    }
    // Once `elsewhere` is gone, the name finds the first object again.
    Event again = Event::open("per-root");
    EXPECT_EQ(again.object(), here.object());
}

TEST_F(NamedTest, NamedAndPrivateObjectsMixInOneWait) {
    Event named = Event::create(ResetMode::Auto, false, "mixed");
    Semaphore semaphore = Semaphore::create(0, 1, "mixed-semaphore");
    Event local = Event::create(ResetMode::Auto, false);
    std::atomic<std::uint32_t> any{kWaitFailed}, all{kWaitFailed};
    std::jthread waiter([&] {
        // The any-wait ends at index 1, the named event. Being auto reset, the event is taken by
        // that wait before the wait-all starts.
        any = waitForMultiple({&local, &named}, false, 5000);
        all = waitForMultiple({&named, &semaphore, &local}, true, 5000);
    });
    Event::open("mixed").set();  // through another handle of the same name
    ASSERT_TRUE(kova::testsupport::waitUntil([&] { return any != kWaitFailed; }));
    EXPECT_EQ(any, kWaitObject0 + 1);
    named.set();
    local.set();
    // The semaphore is still at 0, so the wait-all has not ended even with both events set.
    EXPECT_EQ(all, kWaitFailed);
    semaphore.release();
    waiter.join();
    EXPECT_EQ(all, kWaitObject0);
    // The wait-all took all three: both auto events reset and the semaphore is back to 0, so
    // nothing is signalled.
    EXPECT_EQ(waitForMultiple({&named, &semaphore, &local}, false, 0), kWaitTimeout);
}

TEST_F(NamedTest, ApcEndsAnAlertableWaitForNamedObjects) {
    struct Case {
        const char* what;
        bool withLocalEvent;
        bool (*sleeps)(ThreadId);
    };
    // A wait on one named object must sleep on a futex. A mixed wait may sleep on a futex or in
    // ppoll.
    const Case cases[] = {{"single named object", false, testing::sleepsOnFutex},
                          {"named and private objects", true, testing::sleepsInWait}};
    for (const auto& c : cases) {
        Event named = Event::create(ResetMode::Manual, false, "alertable-named");
        Event local = Event::create(ResetMode::Manual, false);
        std::atomic<ThreadId> waiter{0};
        std::atomic<std::uint32_t> result{kWaitFailed};
        std::jthread thread([&] {
            waiter = currentThreadId();
            result = c.withLocalEvent ? waitForMultiple({&local, &named}, false, kInfinite, true)
                                      : waitForSingle(named, kInfinite, true);
        });
        ASSERT_TRUE(kova::testsupport::waitUntil([&] { return waiter != 0; }));
        ASSERT_TRUE(testing::soonSleepsInWait(waiter, c.sleeps)) << c.what;
        // Nothing is ever set, so only the APC can end the wait, giving kWaitIoCompletion.
        EXPECT_TRUE(queueApc(waiter, [] {}));
        thread.join();
        EXPECT_EQ(result, kWaitIoCompletion) << c.what;
    }
}

TEST_F(NamedTest, NamedMutexIsAbandonedWhenItsOwnerThreadEnds) {
    Mutex mutex = Mutex::create(false, "abandoned-in-process");
    std::jthread([] {
        // Another thread opens the mutex by name, owns it at level 2 and ends without releasing.
        Mutex mine = Mutex::open("abandoned-in-process");
        EXPECT_EQ(waitForSingle(mine, 0), kWaitObject0);
        EXPECT_EQ(waitForSingle(mine, 0), kWaitObject0);
    }).join();
    // The first wait reports abandonment and owns the mutex at one level only, so the second
    // release fails.
    EXPECT_EQ(waitForSingle(mutex, 0), kWaitAbandoned0);
    EXPECT_TRUE(mutex.release());
    EXPECT_FALSE(mutex.release());
    EXPECT_EQ(lastError(), err::kNotOwner);
}

}  // namespace
}  // namespace kova::sync
