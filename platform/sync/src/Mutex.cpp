// Mutexes: recursive ownership, release by the owner only, abandonment by an ending owner
// thread or a dead owner process; and the Mutex handle class.
#include <algorithm>
#include <mutex>

#include "Identity.h"
#include "MutexObject.h"
#include "NameTable.h"
#include "Runtime.h"
#include "ThreadState.h"

namespace kova::sync {

namespace detail {

MutexObject::MutexObject(std::unique_ptr<SharedSegment> segment)
    : Object(Kind::Mutex, std::move(segment)) {
    if (!this->segment()) initCore(core());
}

void MutexObject::initCore(ObjectCore& core) noexcept {
    core.mutex = MutexCore{0, 0, 0, 0};
}

bool MutexObject::ownedBy(const ThreadState& thread) noexcept {
    const MutexCore& mutex = core().mutex;
    return mutex.ownerTid == thread.tid && mutex.ownerPid == processId();
}

bool MutexObject::probe(const ThreadState& waiter) {
    MutexCore& mutex = core().mutex;
    if (mutex.ownerTid == 0 || ownedBy(waiter)) return true;
    // Only a named mutex can be held by a thread that ended unseen (its process died).
    if (!segment() || segment()->ownerAlive()) return false;
    mutex = MutexCore{0, 0, 0, 1};
    return true;
}

bool MutexObject::acquire(ThreadState& waiter) {
    MutexCore& mutex = core().mutex;
    if (ownedBy(waiter)) {
        ++mutex.recursion;
        return false;
    }
    if (segment()) segment()->takeOwnerLock();  // we are the waiter's own thread here
    const bool abandoned = mutex.abandoned != 0;
    mutex = MutexCore{processId(), waiter.tid, 1, 0};
    waiter.ownedMutexes.push_back(shared_from_this());
    return abandoned;
}

bool MutexObject::release(ThreadState& self) {
    std::shared_ptr<Object> dropped;  // destroyed after the lock: may be the last reference
    ProcessGuard lock;
    {
        SegmentGuard guard(*this);
        if (!ownedBy(self)) {
            setLastError(err::kNotOwner);
            return false;
        }
        MutexCore& mutex = core().mutex;
        if (--mutex.recursion != 0) return true;
        mutex.ownerPid = mutex.ownerTid = 0;
        if (segment()) segment()->dropOwnerLock();
        guard.publish();
    }
    auto& owned = self.ownedMutexes;
    if (const auto it = std::find_if(owned.begin(), owned.end(),
                                     [this](const auto& p) { return p.get() == this; });
        it != owned.end()) {
        dropped = std::move(*it);
        owned.erase(it);
    }
    if (!waiters.empty()) satisfyWaiters(*this);
    return true;
}

void MutexObject::abandonBy(ThreadState& owner) {
    {
        SegmentGuard guard(*this);
        if (!ownedBy(owner)) return;
        core().mutex = MutexCore{0, 0, 0, 1};
        if (segment()) segment()->dropOwnerLock();
        guard.publish();
    }
    if (!waiters.empty()) satisfyWaiters(*this);
}

namespace {

std::shared_ptr<Object> namedMutex(std::string_view name, bool create) {
    return openNamed(name,
                     NamedRequest{Kind::Mutex, create, &MutexObject::initCore,
                                  [](std::unique_ptr<SharedSegment> segment) {
                                      return std::make_shared<MutexObject>(std::move(segment));
                                  }});
}

// Takes a new mutex for the calling thread (created as initially owned).
void takeInitially(MutexObject& mutex, ThreadState& self) {
    ProcessGuard lock;
    SegmentGuard guard(mutex);
    if (mutex.probe(self)) mutex.acquire(self);
}

}  // namespace

}  // namespace detail

Mutex Mutex::create(bool initialOwner, std::string_view name) {
    std::shared_ptr<detail::Object> object;
    if (name.empty()) {
        object = std::make_shared<detail::MutexObject>();
        setLastError(err::kSuccess);
    } else {
        object = detail::namedMutex(name, true);
    }
    // An existing named mutex is opened as it is: the caller does not become its owner.
    if (object && initialOwner && lastError() == err::kSuccess) {
        auto& self = detail::ThreadState::current();
        detail::takeInitially(static_cast<detail::MutexObject&>(*object), self);
    }
    return Mutex(std::move(object));
}

Mutex Mutex::open(std::string_view name) {
    if (name.empty()) {
        setLastError(err::kInvalidParameter);
        return Mutex();
    }
    return Mutex(detail::namedMutex(name, false));
}

bool Mutex::release() {
    if (!valid()) {
        setLastError(err::kInvalidHandle);
        return false;
    }
    auto& self = detail::ThreadState::current();
    return static_cast<detail::MutexObject&>(*object()).release(self);
}

}  // namespace kova::sync
