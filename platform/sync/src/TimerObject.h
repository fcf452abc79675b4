// Waitable timer objects: the signalled state of an event (manual or auto reset) plus a
// schedule (due time, period) and a completion routine run as an APC of the thread that set
// the timer. Not for the service thread that fires timers (TimerService.h).
//
// Shared between threads; every field is guarded by the process lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "EventObject.h"
#include "TimerService.h"
#include "kova/sync/sync.h"

namespace kova::sync::detail {

class ThreadState;

class TimerObject : public EventObject {
  public:
    explicit TimerObject(bool manualReset, std::unique_ptr<SharedSegment> segment = nullptr)
        : EventObject(Kind::Timer, manualReset, false, std::move(segment)) {}

    // Process lock held. arm: resets the state and schedules the first expiry; disarm: stops
    // expiries and takes back a routine call still queued to the setter, which the caller
    // destroys after releasing the lock. The caller stores routine and setter.
    void arm(std::chrono::steady_clock::time_point due, std::chrono::milliseconds period);
    [[nodiscard]] std::vector<std::function<void()>> disarm();
    // Process lock held, called by the timer service at an expiry.
    void fire();
    // Process lock held, by the routine's APC as it runs: false when the timer was set again
    // or cancelled since the call was queued (the call is then dropped).
    bool claimRoutineCall(std::uint64_t sequence);

    TimerRoutine routine;
    std::weak_ptr<ThreadState> setter;
    std::uint64_t sequence = 0;  // changes with every set and cancel; stale expiries skip
    std::chrono::steady_clock::time_point due{};
    std::optional<TimerQueue::iterator> queued;  // its expiry in the timer service's queue

  private:
    std::chrono::milliseconds period_{0};
    bool active_ = false;
    bool routineQueued_ = false;  // one routine call at most waits in the setter's queue
};

}  // namespace kova::sync::detail
