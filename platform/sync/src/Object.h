// The shared state of one kernel object (what every handle counts a reference to) and the
// rules common to all kinds: waiters, the named segment, and letting waiters take a signalled
// object. Not for the wait loop itself (Wait.cpp) nor one kind's rules (the *Object files).
//
// Shared between threads. Every field is guarded by the process lock (Runtime.h); a named
// object's core lives in its segment and is guarded by the segment lock as well, always taken
// after the process lock.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "Cores.h"
#include "SharedSegment.h"

namespace kova::sync::detail {

class ThreadState;
struct WaitBlock;

class Object : public std::enable_shared_from_this<Object> {
  public:
    Object(Kind kind, std::unique_ptr<SharedSegment> segment);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    Kind kind() const noexcept { return kind_; }
    // The named object's segment; null for a private object.
    SharedSegment* segment() const noexcept { return segment_.get(); }

    // Process lock held, segment (if any) locked. probe: could `waiter` take the object now?
    // acquire: takes it for `waiter` (after a successful probe); returns whether it was an
    // abandoned mutex.
    virtual bool probe(const ThreadState& waiter) = 0;
    virtual bool acquire(ThreadState& waiter) = 0;
    // Whether another thread may take the object on a waiter's behalf. A named mutex may not:
    // its robust owner lock must be taken by the owning thread itself.
    virtual bool takenByProxy() const noexcept { return true; }

    // Waits registered on this object, oldest first; guarded by the process lock.
    std::vector<WaitBlock*> waiters;

  protected:
    // Picks the core in the segment when named, otherwise the object's own.
    ObjectCore& core() noexcept { return segment_ ? segment_->header().core : localCore_; }

  private:
    const Kind kind_;
    std::unique_ptr<SharedSegment> segment_;
    ObjectCore localCore_{};
};

// Locks a named object's segment for the guard's life; does nothing for a private object.
class SegmentGuard {
  public:
    explicit SegmentGuard(Object& object) noexcept : segment_(object.segment()) {
        if (segment_) segment_->lock();
    }
    ~SegmentGuard() {
        if (segment_) segment_->unlock();
    }
    SegmentGuard(const SegmentGuard&) = delete;
    SegmentGuard& operator=(const SegmentGuard&) = delete;

    // Tells sleepers in other processes that the state changed.
    void publish() noexcept {
        if (segment_) segment_->publish();
    }

  private:
    SharedSegment* segment_;
};

// Waits completed for their threads by one signal. Their threads are told only when this goes
// (still under the process lock), after the signaller's last use of the objects: a told waiter
// may return at once and drop the last reference to them.
class CompletedWaits {
  public:
    CompletedWaits() = default;
    ~CompletedWaits();
    CompletedWaits(const CompletedWaits&) = delete;
    CompletedWaits& operator=(const CompletedWaits&) = delete;
    void add(WaitBlock& wait);

  private:
    std::array<WaitBlock*, 8> first_{};
    std::size_t count_ = 0;
    std::vector<WaitBlock*> more_;
};

// Process lock held, no segment locked: completes the waits that `object` can satisfy now,
// oldest first, and wakes the waits that must take it themselves. The first form tells the
// completed waiters on return, the second when `completed` goes.
void satisfyWaiters(Object& object);
void satisfyWaiters(Object& object, CompletedWaits& completed);

}  // namespace kova::sync::detail
