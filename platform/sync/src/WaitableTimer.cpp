// Waitable timers: due times (relative, or absolute as FILETIME), periods, completion routines
// queued to the setting thread; and the WaitableTimer handle class.
#include <time.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "NameTable.h"
#include "Runtime.h"
#include "ThreadState.h"
#include "TimerObject.h"

namespace kova::sync {

namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000;
// Due times further away are treated as this far (100 ns units: about a century).
constexpr std::int64_t kLongestWait = 100LL * 365 * 24 * 3600 * 10000000;

// Relative (negative, 100 ns units) or absolute (FILETIME) due time, on the steady clock.
Clock::time_point dueTimePoint(std::int64_t dueTime) {
    // A negative due time counts down from now: -10000000 gives 10000000 units of 100 ns, one
    // second; a positive one is a FILETIME compared with the real-time clock, so later changes to
    // that clock do not move a timer already set.
    std::int64_t remaining;
    if (dueTime < 0) {
        // INT64_MIN cannot be negated within int64, so it is taken as the longest wait.
        remaining = dueTime == INT64_MIN ? kLongestWait : -dueTime;
    } else {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const std::int64_t nowFileTime = kFileTimeUnixEpoch +
                                         static_cast<std::int64_t>(now.tv_sec) * 10000000 +
                                         now.tv_nsec / 100;
        remaining = dueTime - nowFileTime;
    }
    // Due times already past fire at once; the clamp also keeps remaining * 100 within int64
    // nanoseconds.
    remaining = std::clamp<std::int64_t>(remaining, 0, kLongestWait);
    return Clock::now() + std::chrono::nanoseconds(remaining * 100);
}

TimerObject* timerOf(const Waitable& handle) {
    if (!handle.valid()) {
        setLastError(err::kInvalidHandle);
        return nullptr;
    }
    return static_cast<TimerObject*>(handle.object().get());
}

}  // namespace

// The new sequence makes any routine call still queued from an earlier setting fail its claim, and
// resetLocked clears a signal left by a past expiry.
void TimerObject::arm(Clock::time_point dueAt, std::chrono::milliseconds period) {
    ++sequence;
    resetLocked();
    due = dueAt;
    period_ = period;
    active_ = true;
    // disarm has already taken back or orphaned any queued call, so the new schedule may queue its
    // own.
    routineQueued_ = false;
    runtime().timers.schedule(std::static_pointer_cast<TimerObject>(shared_from_this()));
}

std::vector<std::function<void()>> TimerObject::disarm() {
    ++sequence;
    active_ = false;
    runtime().timers.unschedule(*this);
    std::vector<std::function<void()>> withdrawn;
    // If the setter thread has gone, there is no queue to withdraw from; the flag is cleared
    // either way.
    if (routineQueued_)
        if (const auto thread = setter.lock()) withdrawn = thread->withdrawApcs(this);
    routineQueued_ = false;
    return withdrawn;
}

bool TimerObject::claimRoutineCall(std::uint64_t callSequence) {
    // A set or cancel between queuing and running bumps sequence, so the old call is dropped here.
    if (callSequence != sequence) return false;
    routineQueued_ = false;
    return true;
}

void TimerObject::fire() {
    if (!active_) return;
    setLocked();
    // Only one call waits at a time: expiries that come while a call is still queued signal the
    // timer but queue nothing more.
    if (routine && !routineQueued_) {
        if (const auto thread = setter.lock(); thread && !thread->retired) {
            routineQueued_ = true;
            // A weak reference, so a queued call does not keep a closed timer alive; the routine
            // is copied so it can run with the process lock released.
            std::weak_ptr<TimerObject> self =
                std::static_pointer_cast<TimerObject>(shared_from_this());
            queueApcLocked(
                *thread,
                [self, call = sequence, routine = routine] {
                    const auto timer = self.lock();  // released after the lock below
                    if (!timer) return;
                    {
                        std::lock_guard lock(processLock());
                        if (!timer->claimRoutineCall(call)) return;
                    }
                    routine();
                },
                this);
        }
    }
    // A one-shot timer stops after its single expiry and is not rescheduled.
    if (period_.count() == 0) {
        active_ = false;
        return;
    }
    // Keep the rhythm; periods missed while the process was held up are skipped, not queued.
    const auto now = Clock::now();
    due += period_;
    // Example: due 0, period 10 ms, now 35 ms: due becomes 10, then 10 + ((25 / 10) + 1) * 10 =
    // 40, skipping the expiries at 20 and 30.
    if (due <= now) due += ((now - due) / period_ + 1) * period_;
    runtime().timers.schedule(std::static_pointer_cast<TimerObject>(shared_from_this()));
}

}  // namespace detail

WaitableTimer WaitableTimer::create(ResetMode mode, std::string_view name) {
    const bool manual = mode == ResetMode::Manual;
    if (name.empty()) {
        setLastError(err::kSuccess);
        return WaitableTimer(std::make_shared<detail::TimerObject>(manual));
    }
    // The first callback initialises a newly made shared core as a not-signalled event; the second
    // wraps the segment in this process's timer object.
    return WaitableTimer(detail::openNamed(
        name, detail::NamedRequest{detail::Kind::Timer, true,
                                   [=](detail::ObjectCore& core) {
                                       detail::EventObject::initCore(core, manual, false);
                                   },
                                   [=](std::unique_ptr<detail::SharedSegment> segment) {
                                       return std::make_shared<detail::TimerObject>(
                                           manual, std::move(segment));
                                   }}));
}

bool WaitableTimer::set(std::int64_t dueTime, std::int32_t periodMs, TimerRoutine routine) {
    auto* timer = detail::timerOf(*this);
    if (!timer) return false;
    if (periodMs < 0) {
        setLastError(err::kInvalidParameter);
        return false;
    }
    // Both the due time and the setter's state are obtained before the process lock is taken,
    // since ThreadState::current must not run under it.
    const auto due = detail::dueTimePoint(dueTime);
    std::shared_ptr<detail::ThreadState> setter;
    // Without a routine no setter is kept, so fire queues nothing.
    if (routine) setter = detail::ThreadState::currentShared();
    TimerRoutine replaced;                         // destroyed after the lock,
    std::vector<std::function<void()>> withdrawn;  // as are calls taken back
    detail::ProcessGuard lock;
    withdrawn = timer->disarm();
    replaced = std::move(timer->routine);
    timer->routine = std::move(routine);
    timer->setter = setter;
    timer->arm(due, std::chrono::milliseconds(periodMs));
    return true;
}

bool WaitableTimer::cancel() {
    auto* timer = detail::timerOf(*this);
    if (!timer) return false;
    std::vector<std::function<void()>> withdrawn;  // destroyed after the lock
    detail::ProcessGuard lock;
    withdrawn = timer->disarm();
    return true;
}

}  // namespace kova::sync
