// The one wait primitive: for one or several objects, any or all, with a time-out, alertable
// or not; and the alertable sleep built on it. Objects' own rules are in the *Object files.
//
// A wait first tries under the process lock; if it cannot be satisfied it registers on every
// object and sleeps. A thread that signals an object completes registered waits for them
// (taking the objects on the waiter's behalf), so a woken waiter usually just returns.
#include "Wait.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>

#include "Object.h"
#include "Runtime.h"
#include "ThreadState.h"

namespace kova::sync {

namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

// Other processes change named objects without waking this one's threads: a wait that
// includes named objects (other than a single one) looks again at this interval.
constexpr auto kNamedPollInterval = std::chrono::milliseconds(5);
// A single named object is slept on through its wake-up word, but an owner process that dies
// wakes nobody: a wait for a named mutex looks again at this interval.
constexpr auto kOwnerCheckInterval = std::chrono::milliseconds(20);

std::atomic<const WaitWatchHooks*> gWatchHooks{nullptr};

// Segment locked by the caller: takes object `i` for the waiter if it can.
bool takeOne(WaitBlock& wait, std::size_t i) {
    Object& object = *wait.objects[i];
    if (!object.probe(*wait.thread)) return false;
    const bool abandoned = object.acquire(*wait.thread);
    wait.result = static_cast<std::uint32_t>((abandoned ? kWaitAbandoned0 : kWaitObject0) + i);
    return true;
}

// Locks the named segments of a wait for all, in the order every process uses.
class NamedLocks {
  public:
    explicit NamedLocks(const WaitBlock& wait) {
        for (std::size_t i = 0; i < wait.count; ++i)
            if (auto* segment = wait.objects[i]->segment()) segments_[count_++] = segment;
        std::sort(segments_.begin(), segments_.begin() + count_,
                  [](auto* a, auto* b) { return a->key() < b->key(); });
        for (std::size_t i = 0; i < count_; ++i) segments_[i]->lock();
    }
    ~NamedLocks() {
        for (std::size_t i = count_; i-- > 0;) segments_[i]->unlock();
    }
    NamedLocks(const NamedLocks&) = delete;
    NamedLocks& operator=(const NamedLocks&) = delete;

  private:
    std::array<SharedSegment*, kMaximumWaitObjects> segments_{};
    std::size_t count_ = 0;
};

bool takeAll(WaitBlock& wait) {
    NamedLocks locks(wait);
    for (std::size_t i = 0; i < wait.count; ++i)
        if (!wait.objects[i]->probe(*wait.thread)) return false;
    std::uint32_t result = kWaitObject0;
    for (std::size_t i = 0; i < wait.count; ++i)
        if (wait.objects[i]->acquire(*wait.thread) && result == kWaitObject0)
            result = static_cast<std::uint32_t>(kWaitAbandoned0 + i);
    wait.result = result;
    return true;
}

void enlist(WaitBlock& wait) {
    for (std::size_t i = 0; i < wait.count; ++i) wait.objects[i]->waiters.push_back(&wait);
}

void delist(WaitBlock& wait) {
    for (std::size_t i = 0; i < wait.count; ++i) std::erase(wait.objects[i]->waiters, &wait);
}

timespec toTimespec(Clock::duration d) {
    if (d < Clock::duration::zero()) d = Clock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// The waiting thread's side of one wait.
class Waiter {
  public:
    Waiter(ThreadState& self, Object* const* objects, std::size_t count, bool waitAll,
           std::uint32_t timeoutMs)
        : self_(self), timeoutMs_(timeoutMs), wait_{&self, objects, count, waitAll, true, false} {
        for (std::size_t i = 0; i < count; ++i) {
            wait_.byProxy = wait_.byProxy && objects[i]->takenByProxy();
            wait_.hasNamed = wait_.hasNamed || objects[i]->segment() != nullptr;
        }
        single_ = count == 1 ? objects[0]->segment() : nullptr;
        if (timeoutMs != kInfinite) deadline_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
    }

    std::uint32_t run(bool alertable) {
        std::unique_lock lock(processLock());
        if (alertable && !self_.apcs.empty()) return runApcsAndReturn(lock);
        if (attempt()) return wait_.result;
        if (timeoutMs_ == 0) return leave(kWaitTimeout);
        if (!single_ && gWatchHooks.load(std::memory_order_acquire)) {
            beginWatch(lock, alertable);
            // What is waited for may have been signalled while the lock was free.
            if (alertable && !self_.apcs.empty()) return runApcsAndReturn(lock);
            if (attempt()) return wait_.result;
        }
        enlist(wait_);
        self_.alertableWait = alertable;
        for (;;) {
            self_.beginSleep(ticket_ ? &single_->header().generation : nullptr, expected_);
            lock.unlock();
            timespec limit;
            short ready = 0;
            if (watching_)
                ready = self_.sleepWatching(sleepLimit(limit), watch_);
            else
                self_.sleep(sleepLimit(limit));
            if (!wait_.hasNamed && wait_.done.load(std::memory_order_acquire))
                return wait_.result;  // completed for us; nothing left to undo
            if (ready) {
                // Usually completes this very wait, through the operation's event.
                self_.stopSleeping();
                watching_ = hooks_->ready(&watch_, ready);
                if (!wait_.hasNamed && wait_.done.load(std::memory_order_acquire))
                    return wait_.result;
            }
            lock.lock();
            self_.endSleep();
            if (wait_.done.load(std::memory_order_relaxed)) return leave(wait_.result);
            if (alertable && !self_.apcs.empty()) {
                delistSelf();
                return runApcsAndReturn(lock);
            }
            if (wait_.hasNamed && attempt()) return leave(wait_.result, true);
            if (deadline_ && Clock::now() >= *deadline_) return leave(kWaitTimeout, true);
        }
    }

    // Ends the I/O layer's watch, if one began; call without the process lock.
    void endWatch() {
        if (hooks_) hooks_->end(&watch_);
    }

  private:
    // Process lock held on entry and on return, released in between: asks the I/O layer for a
    // descriptor to watch while sleeping.
    void beginWatch(std::unique_lock<std::mutex>& lock, bool alertable) {
        const WaitWatchHooks* hooks = gWatchHooks.load(std::memory_order_acquire);
        std::array<const void*, kMaximumWaitObjects> identities{};
        for (std::size_t i = 0; i < wait_.count; ++i) identities[i] = wait_.objects[i];
        lock.unlock();
        watching_ = hooks->begin(identities.data(), wait_.count, alertable, &watch_);
        lock.lock();
        if (watching_) hooks_ = hooks;
    }

    // Process lock held. A single named object is checked and counted as a sleeper in one
    // step, so a change made by another process in between cannot be missed.
    bool attempt() {
        if (!single_) return tryComplete(wait_);
        SegmentGuard guard(*wait_.objects[0]);
        if (ticket_) single_->cancelSleep();
        ticket_ = false;
        if (takeOne(wait_, 0)) return true;
        expected_ = single_->prepareSleep();
        ticket_ = true;
        return false;
    }

    // Process lock held: the wait ends with `result`.
    std::uint32_t leave(std::uint32_t result, bool registered = false) {
        if (registered) delistSelf();
        if (ticket_) {
            SegmentGuard guard(*wait_.objects[0]);
            single_->cancelSleep();
            ticket_ = false;
        }
        return result;
    }

    void delistSelf() {
        delist(wait_);
        self_.alertableWait = false;
    }

    std::uint32_t runApcsAndReturn(std::unique_lock<std::mutex>& lock) {
        leave(0);
        lock.unlock();
        runApcs(self_);
        return kWaitIoCompletion;
    }

    // How long the next sleep may last; null for no limit.
    const timespec* sleepLimit(timespec& storage) const {
        std::optional<Clock::duration> limit;
        if (deadline_) limit = *deadline_ - Clock::now();
        std::optional<Clock::duration> interval;
        if (wait_.hasNamed && !single_) interval = kNamedPollInterval;
        if (single_ && wait_.objects[0]->kind() == Kind::Mutex) interval = kOwnerCheckInterval;
        if (interval && (!limit || *interval < *limit)) limit = interval;
        if (!limit) return nullptr;
        storage = toTimespec(*limit);
        return &storage;
    }

    ThreadState& self_;
    const std::uint32_t timeoutMs_;
    WaitBlock wait_;
    SharedSegment* single_ = nullptr;
    std::optional<Clock::time_point> deadline_;
    bool ticket_ = false;  // counted among the single named object's sleepers
    std::uint32_t expected_ = 0;
    const WaitWatchHooks* hooks_ = nullptr;  // set once the I/O layer began a watch
    DescriptorWatch watch_;
    bool watching_ = false;
};

std::uint32_t waitOn(Object* const* objects, std::size_t count, bool waitAll,
                     std::uint32_t timeoutMs, bool alertable) {
    ThreadState& self = ThreadState::current();
    if (!self.ensureWakeDescriptor()) return kWaitFailed;
    Waiter waiter(self, objects, count, waitAll, timeoutMs);
    const std::uint32_t result = waiter.run(alertable);
    waiter.endWatch();
    return result;
}

}  // namespace

bool tryComplete(WaitBlock& wait) {
    if (wait.waitAll) return takeAll(wait);
    for (std::size_t i = 0; i < wait.count; ++i) {
        SegmentGuard guard(*wait.objects[i]);
        if (takeOne(wait, i)) return true;
    }
    return false;
}

void withdraw(WaitBlock& wait) {
    delist(wait);
    wait.thread->alertableWait = false;
}

void announce(WaitBlock& wait) {
    ThreadState* const thread = wait.thread;
    wait.done.store(true, std::memory_order_release);
    thread->wake();
}

}  // namespace detail

void setWaitWatchHooks(const WaitWatchHooks* hooks) noexcept {
    detail::gWatchHooks.store(hooks, std::memory_order_release);
}

std::uint32_t waitForMultiple(std::span<const Waitable* const> objects, bool waitAll,
                              std::uint32_t timeoutMs, bool alertable) {
    const std::size_t count = objects.size();
    if (count == 0 || count > kMaximumWaitObjects) {
        setLastError(err::kInvalidParameter);
        return kWaitFailed;
    }
    // The references keep every object alive for the whole wait, even if its handles close.
    std::array<std::shared_ptr<detail::Object>, kMaximumWaitObjects> refs;
    std::array<detail::Object*, kMaximumWaitObjects> raw{};
    for (std::size_t i = 0; i < count; ++i) {
        if (!objects[i] || !objects[i]->valid()) {
            setLastError(err::kInvalidHandle);
            return kWaitFailed;
        }
        refs[i] = objects[i]->object();
        raw[i] = refs[i].get();
    }
    // Taking one object twice for a single wait cannot be atomic; a wait for any may name one
    // object twice and simply reports the first.
    if (waitAll) {
        for (std::size_t i = 0; i < count; ++i)
            if (std::find(raw.begin() + i + 1, raw.begin() + count, raw[i]) !=
                raw.begin() + count) {
                setLastError(err::kInvalidParameter);
                return kWaitFailed;
            }
    }
    return detail::waitOn(raw.data(), count, waitAll, timeoutMs, alertable);
}

std::uint32_t waitForMultiple(std::initializer_list<const Waitable*> objects, bool waitAll,
                              std::uint32_t timeoutMs, bool alertable) {
    return waitForMultiple(std::span<const Waitable* const>(objects.begin(), objects.size()),
                           waitAll, timeoutMs, alertable);
}

std::uint32_t waitForSingle(const Waitable& object, std::uint32_t timeoutMs, bool alertable) {
    if (!object.valid()) {
        setLastError(err::kInvalidHandle);
        return kWaitFailed;
    }
    const std::shared_ptr<detail::Object> ref = object.object();
    detail::Object* raw = ref.get();
    return detail::waitOn(&raw, 1, false, timeoutMs, alertable);
}

std::uint32_t sleepEx(std::uint32_t ms, bool alertable) {
    if (ms == 0 && !alertable) {
        ::sched_yield();
        return 0;
    }
    const std::uint32_t result = detail::waitOn(nullptr, 0, false, ms, alertable);
    return result == kWaitTimeout ? 0 : result;
}

}  // namespace kova::sync
