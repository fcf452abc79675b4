// Event objects (manual or auto reset); also the signalled state of thread and timer objects.
// Not for the handle class (Event.cpp) nor timers' schedules (TimerObject.h).
//
// Shared between threads; the core is guarded by the process lock (and the segment lock when
// the object is named).
#pragma once

#include "Object.h"

namespace kova::sync::detail {

class EventObject : public Object {
  public:
    // For a named object the segment's core was set up by whoever created it.
    EventObject(Kind kind, bool manualReset, bool initialState,
                std::unique_ptr<SharedSegment> segment = nullptr);

    static void initCore(ObjectCore& core, bool manualReset, bool initialState) noexcept;

    bool probe(const ThreadState& waiter) override;
    bool acquire(ThreadState& waiter) override;

    // Each takes the process lock.
    void set();
    void reset();
    void pulse();

  protected:
    // Process lock held: sets the state and lets waiters take it; the second form tells the
    // waiters it completed when `completed` goes.
    void setLocked();
    void setLocked(CompletedWaits& completed);
    void resetLocked();
};

}  // namespace kova::sync::detail
