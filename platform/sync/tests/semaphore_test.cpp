// Semaphores: argument checks, counting, and the maximum.
#include "SyncTesting.h"

namespace kova::sync {
namespace {

using kova::testsupport::RootedTest;

class SemaphoreTest : public RootedTest {};

// Each case breaks one rule of create: a maximum of zero or below ({0,0}, {0,-5}), a negative
// initial count ({-1,1}), or an initial count above the maximum ({2,1}).
TEST_F(SemaphoreTest, CreateRejectsImpossibleCounts) {
    struct Case {
        std::int32_t initial, maximum;
    };
    for (const Case c : {Case{0, 0}, Case{-1, 1}, Case{2, 1}, Case{0, -5}}) {
        // Clearing the error first shows that the failing create itself set kInvalidParameter, not
        // some earlier call.
        setLastError(0);
        EXPECT_FALSE(Semaphore::create(c.initial, c.maximum).valid())
            << c.initial << "/" << c.maximum;
        EXPECT_EQ(lastError(), err::kInvalidParameter);
    }
}

TEST_F(SemaphoreTest, EachWaitTakesOne) {
    Semaphore semaphore = Semaphore::create(2, 5);
    EXPECT_EQ(waitForSingle(semaphore, 0), kWaitObject0);
    EXPECT_EQ(waitForSingle(semaphore, 0), kWaitObject0);
    // Two takes leave the count at 0, so a zero-timeout wait reports a timeout instead of
    // blocking.
    EXPECT_EQ(waitForSingle(semaphore, 0), kWaitTimeout);
    std::int32_t previous = -1;
    // previous receives the count before the release: 0 here, then 3 on the next call, whose 3 + 2
    // = 5 reaches the maximum exactly.
    EXPECT_TRUE(semaphore.release(3, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_TRUE(semaphore.release(2, &previous));
    EXPECT_EQ(previous, 3);
}

TEST_F(SemaphoreTest, ReleasePastTheMaximumFailsWith298AndAddsNothing) {
    Semaphore semaphore = Semaphore::create(1, 3);
    std::int32_t previous = -1;
    // 1 + 3 = 4 exceeds the maximum of 3, so the call fails, leaves previous at -1, and adds
    // nothing: the next release of 2 still reports 1.
    EXPECT_FALSE(semaphore.release(3, &previous));
    EXPECT_EQ(lastError(), err::kTooManyPosts);
    EXPECT_EQ(previous, -1);
    EXPECT_TRUE(semaphore.release(2, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(semaphore.release(1));
    EXPECT_EQ(lastError(), err::kTooManyPosts);
    // Large counts must not overflow into a "fits".
    EXPECT_FALSE(semaphore.release(INT32_MAX));
    EXPECT_EQ(lastError(), err::kTooManyPosts);
}

TEST_F(SemaphoreTest, ReleaseOfZeroOrLessIsInvalid) {
    Semaphore semaphore = Semaphore::create(0, 3);
    for (const std::int32_t count : {0, -1}) {
        EXPECT_FALSE(semaphore.release(count));
        EXPECT_EQ(lastError(), err::kInvalidParameter);
    }
    // A default-constructed Semaphore holds no object, so release fails with a handle error rather
    // than a count error.
    EXPECT_FALSE(Semaphore().release());
    EXPECT_EQ(lastError(), err::kInvalidHandle);
}

}  // namespace
}  // namespace kova::sync
