// CfgLock/CfgUnlock: one system-wide lock per source string, shared by processes and objects,
// owned by the locking thread, recursive, released by close; a lock held by another process,
// released by it, and abandoned by it.
#include <gtest/gtest.h>

#include <thread>

#include "support/Process.h"
#include "support/SetstoreTest.h"

namespace setstore::test {
namespace {

// A taken lock answers S_OK with CFG_SUCCESS, and a busy one S_FALSE with CFG_FAIL. An unlock by
// the owner gives S_OK with no code, and by a non-owner S_FALSE.
const Outcome kLocked{S_OK, CFG_SUCCESS, ""};
const Outcome kBusy{S_FALSE, CFG_FAIL, ""};
const Outcome kUnlocked{S_OK, kNoCode, ""};
const Outcome kNotOwner{S_FALSE, kNoCode, ""};

class LockTest : public SetstoreTest {
  protected:
    std::string source = pathOf("locked.ini");
    ComPtr<ICfgAccess> access = newAccess();
    Ops ops{access.get()};

    // The source file is created here so that both this process and the holder process open the
    // same existing file.
    void SetUp() override { ASSERT_EQ(ops.create(CFG_INIFILE, source).code, CFG_SUCCESS); }

    // A second process holding the same source open.
    std::unique_ptr<Child> holder(SHORT kind, const std::string& which) {
        // The holder gets the source kind as a number and the source string. It replies "open
        // CFG_SUCCESS" once open, then answers each command line with one reply line.
        auto child = std::make_unique<Child>(std::vector<std::string>{
            (binDir() / "setstore_lock_holder").string(), std::to_string(kind), which});
        EXPECT_EQ(child->readLine(), "open CFG_SUCCESS");
        return child;
    }
    static std::string ask(Child& child, const std::string& command) {
        child.writeLine(command);
        return child.readLine();
    }
};

TEST_F(LockTest, ALockHeldByAnotherProcess) {
    auto other = holder(CFG_INIFILE, source);
    // The holder locks, so a lock(0) here returns busy at once and unlock is refused. Once the
    // holder unlocks, the roles swap: the holder's lock 0 is busy until this side unlocks.
    ASSERT_EQ(ask(*other, "lock -1"), "S_OK CFG_SUCCESS");
    EXPECT_EQ(ops.lock(0), kBusy);
    EXPECT_EQ(ops.unlock(), kNotOwner);
    ASSERT_EQ(ask(*other, "unlock"), "S_OK");
    EXPECT_EQ(ops.lock(0), kLocked);
    EXPECT_EQ(ask(*other, "lock 0"), "S_FALSE CFG_FAIL");
    EXPECT_EQ(ops.unlock(), kUnlocked);
    EXPECT_EQ(ask(*other, "lock 0"), "S_OK CFG_SUCCESS");
}

TEST_F(LockTest, AWaitEndsWhenTheOtherProcessUnlocks) {
    auto other = holder(CFG_INIFILE, source);
    ASSERT_EQ(ask(*other, "lock -1"), "S_OK CFG_SUCCESS");
    Outcome waited;
    // The waiter waits up to 30000 for a lock the holder releases on the main thread. It also
    // unlocks, because only the locking thread owns the lock.
    std::thread waiter([&] {
        waited = ops.lock(30000);
        ops.unlock();  // by the thread that owns it
    });
    ASSERT_EQ(ask(*other, "unlock"), "S_OK");
    waiter.join();
    EXPECT_EQ(waited, kLocked);
}

TEST_F(LockTest, AnAbandonedLockCountsAsAcquired) {
    auto other = holder(CFG_INIFILE, source);
    ASSERT_EQ(ask(*other, "lock -1"), "S_OK CFG_SUCCESS");
    ASSERT_EQ(ops.lock(0), kBusy);
    // The holder exits while still holding the lock, and the next lock(0) here succeeds instead of
    // returning busy.
    other->writeLine("exit");
    EXPECT_EQ(other->wait(), 0);
    EXPECT_EQ(ops.lock(0), kLocked);
    EXPECT_EQ(ops.unlock(), kUnlocked);
}

TEST_F(LockTest, TheLockBelongsToTheLockingThreadAndIsRecursive) {
    ComPtr<ICfgAccess> second = newAccess();
    Ops ops2(second.get());
    ASSERT_EQ(ops2.open(CFG_INIFILE, source).code, CFG_SUCCESS);
    // Two locks on the same thread nest, so two unlocks are needed to release them.
    ASSERT_EQ(ops.lock(0), kLocked);
    ASSERT_EQ(ops.lock(0), kLocked);
    std::thread([&] {
        EXPECT_EQ(ops2.lock(0), kBusy);
        EXPECT_EQ(ops2.unlock(), kNotOwner);
        EXPECT_EQ(ops.unlock(), kNotOwner);  // the same object, another thread
    }).join();
    // Another object on the owning thread shares the lock.
    EXPECT_EQ(ops2.lock(0), kLocked);
    EXPECT_EQ(ops2.unlock(), kUnlocked);
    EXPECT_EQ(ops.unlock(), kUnlocked);
    // ops took two levels, and ops2 took one and gave it back. After one ops unlock a level
    // remains, so another thread is still refused. The next unlock releases the lock, and a third
    // is refused as not the owner.
    std::thread([&] { EXPECT_EQ(ops2.lock(0), kBusy); }).join();  // one level still held
    EXPECT_EQ(ops.unlock(), kUnlocked);
    EXPECT_EQ(ops.unlock(), kNotOwner);
    std::thread([&] {
        EXPECT_EQ(ops2.lock(0), kLocked);
        EXPECT_EQ(ops2.unlock(), kUnlocked);
    }).join();
}

TEST_F(LockTest, EachSourceStringHasItsOwnLock) {
    ComPtr<ICfgAccess> second = newAccess();
    Ops ops2(second.get());
    ASSERT_EQ(ops2.create(CFG_INIFILE, pathOf("other.ini")).code, CFG_SUCCESS);
    ASSERT_EQ(ops.lock(0), kLocked);
    // other.ini has a different source string, so another thread takes its lock while locked.ini
    // is held.
    std::thread([&] { EXPECT_EQ(ops2.lock(0), kLocked); }).join();
}

TEST_F(LockTest, CloseReleasesTheLock) {
    auto other = holder(CFG_INIFILE, source);
    ASSERT_EQ(ops.lock(0), kLocked);
    EXPECT_EQ(ask(*other, "lock 0"), "S_FALSE CFG_FAIL");
    ASSERT_EQ(ops.close().code, CFG_SUCCESS);
    EXPECT_EQ(ask(*other, "lock 0"), "S_OK CFG_SUCCESS");
    EXPECT_EQ(ops.lock(0), kBusy);  // a closed source has no lock
}

TEST_F(LockTest, RegistryAndXmlSourcesLockByTheirSourceString) {
    const std::string key = "HKEY_CURRENT_USER\\Software\\Locked";
    const std::string xml = pathOf("locked.xml");
    // The same exchange runs for a registry key and an XML file, passing each source kind on to
    // the holder.
    for (const auto& [kind, which] : {std::pair<SHORT, std::string>{CFG_REGISTER, key},
                                      std::pair<SHORT, std::string>{CFG_XMLFILE, xml}}) {
        ASSERT_EQ(ops.create(kind, which).code, CFG_SUCCESS) << which;
        auto other = holder(kind, which);
        ASSERT_EQ(ask(*other, "lock 0"), "S_OK CFG_SUCCESS") << which;
        EXPECT_EQ(ops.lock(0), kBusy) << which;
        ASSERT_EQ(ask(*other, "unlock"), "S_OK") << which;
        EXPECT_EQ(ops.lock(0), kLocked) << which;
        EXPECT_EQ(ops.unlock(), kUnlocked) << which;
    }
}

}  // namespace
}  // namespace setstore::test
