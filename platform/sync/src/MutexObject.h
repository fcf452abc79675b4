// Mutex objects: ownership by one thread, recursion, abandonment when the owner thread ends
// (or, for a named mutex, when its owner process dies). Not for the handle class (Mutex.cpp).
//
// Shared between threads; the core is guarded by the process lock (and the segment lock when
// the object is named).
#pragma once

#include "Object.h"

namespace kova::sync::detail {

class MutexObject : public Object {
  public:
    explicit MutexObject(std::unique_ptr<SharedSegment> segment = nullptr);

    static void initCore(ObjectCore& core) noexcept;

    bool probe(const ThreadState& waiter) override;
    bool acquire(ThreadState& waiter) override;
    bool takenByProxy() const noexcept override { return segment() == nullptr; }

    // Releases one level of the calling thread's ownership; fails with 288 when it does not
    // own the mutex. Takes the process lock.
    bool release(ThreadState& self);
    // Process lock held: `owner` ends while owning the mutex.
    void abandonBy(ThreadState& owner);

  private:
    bool ownedBy(const ThreadState& thread) noexcept;
};

}  // namespace kova::sync::detail
