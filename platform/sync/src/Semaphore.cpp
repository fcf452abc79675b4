// Semaphores: a count up to a maximum, one taken per wait; and the Semaphore handle class.
#include <mutex>

#include "NameTable.h"
#include "Runtime.h"
#include "SemaphoreObject.h"
#include "ThreadState.h"

namespace kova::sync {

namespace detail {

// For a named object the core lives in the segment and was set up by initCore when the segment was
// created, so only a private object's own core is set here; an attached segment keeps its current
// count.
SemaphoreObject::SemaphoreObject(std::int32_t initialCount, std::int32_t maximumCount,
                                 std::unique_ptr<SharedSegment> segment)
    : Object(Kind::Semaphore, std::move(segment)) {
    if (!this->segment()) initCore(core(), initialCount, maximumCount);
}

void SemaphoreObject::initCore(ObjectCore& core, std::int32_t initialCount,
                               std::int32_t maximumCount) noexcept {
    core.semaphore = SemaphoreCore{initialCount, maximumCount};
}

// Any positive count lets a waiter take one unit; the count itself says nothing of who waits.
bool SemaphoreObject::probe(const ThreadState&) {
    return core().semaphore.count > 0;
}

// Runs only after a successful probe, so the count stays at zero or above; false because a
// semaphore is never an abandoned mutex.
bool SemaphoreObject::acquire(ThreadState&) {
    --core().semaphore.count;
    return false;
}

bool SemaphoreObject::release(std::int32_t count, std::int32_t* previousCount) {
    // Rejected before any lock is taken, so a bad count changes nothing.
    if (count <= 0) {
        setLastError(err::kInvalidParameter);
        return false;
    }
    ProcessGuard lock;
    {
        SegmentGuard guard(*this);
        SemaphoreCore& semaphore = core().semaphore;
        // Compared as room left rather than as a sum, which cannot overflow: maximum 10, count 7,
        // release 4 gives 4 > 3 and fails with nothing added.
        if (count > semaphore.maximum - semaphore.count) {
            setLastError(err::kTooManyPosts);
            return false;
        }
        if (previousCount) *previousCount = semaphore.count;
        semaphore.count += count;
        // Still under the segment lock, so sleepers in other processes see the new count.
        guard.publish();
    }
    // satisfyWaiters needs the segment unlocked, so it runs after the guard goes but while the
    // process lock is still held.
    if (!waiters.empty()) satisfyWaiters(*this);
    return true;
}

}  // namespace detail

Semaphore Semaphore::create(std::int32_t initialCount, std::int32_t maximumCount,
                            std::string_view name) {
    // The maximum must be positive and the initial count must lie in 0..maximum.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        setLastError(err::kInvalidParameter);
        return Semaphore();
    }
    if (name.empty()) {
        setLastError(err::kSuccess);
        return Semaphore(std::make_shared<detail::SemaphoreObject>(initialCount, maximumCount));
    }
    // create is true: the first lambda sets the counts only when this call makes the segment; the
    // second wraps whatever segment was opened.
    return Semaphore(detail::openNamed(
        name, detail::NamedRequest{detail::Kind::Semaphore, true,
                                   [=](detail::ObjectCore& core) {
                                       detail::SemaphoreObject::initCore(core, initialCount,
                                                                         maximumCount);
                                   },
                                   [=](std::unique_ptr<detail::SharedSegment> segment) {
                                       return std::make_shared<detail::SemaphoreObject>(
                                           initialCount, maximumCount, std::move(segment));
                                   }}));
}

Semaphore Semaphore::open(std::string_view name) {
    if (name.empty()) {
        setLastError(err::kInvalidParameter);
        return Semaphore();
    }
    // create is false, so the core is never initialised here; the constructor skips initCore when
    // given a segment, so 0 and 1 are never applied.
    return Semaphore(detail::openNamed(
        name, detail::NamedRequest{detail::Kind::Semaphore, false, [](detail::ObjectCore&) {},
                                   [](std::unique_ptr<detail::SharedSegment> segment) {
                                       return std::make_shared<detail::SemaphoreObject>(
                                           0, 1, std::move(segment));
                                   }}));
}

bool Semaphore::release(std::int32_t count, std::int32_t* previousCount) {
    if (!valid()) {
        setLastError(err::kInvalidHandle);
        return false;
    }
    // Handles made by create and open hold a SemaphoreObject, so the cast names the object's real
    // type.
    return static_cast<detail::SemaphoreObject&>(*object()).release(count, previousCount);
}

}  // namespace kova::sync
