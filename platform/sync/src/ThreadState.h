// The per-thread part of the sync layer: every thread that uses it (started here or not) gets
// one lazily, registered by kernel id, with its APC queue, the mutexes it owns, and the wake
// descriptor it sleeps on. Not for the wait rules (Wait.cpp).
//
// Shared between threads: fields marked "process lock" are guarded by Runtime::lock; wakeState
// is the lock-free hand-shake between a sleeping thread and the thread that wakes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "kova/sync/sync.h"

namespace kova::sync::detail {

class Object;

class ThreadState {
  public:
    explicit ThreadState(ThreadId tid) : tid(tid) {}
    ~ThreadState();
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;

    // The calling thread's state, created and registered on first use. Never call it with the
    // process lock held.
    static ThreadState& current();
    static std::shared_ptr<ThreadState> currentShared();
    // Process lock held: the live state of thread `tid`, or null.
    static ThreadState* find(ThreadId tid);

    // Ends the calling thread's use of the layer: abandons the mutexes it owns, drops its APCs
    // and unregisters it. Runs on the thread itself, as it ends.
    void retire();

    // Makes sure the wake descriptor exists; false (lastError set) when it cannot be made.
    bool ensureWakeDescriptor();

    // The waiting side, called by the thread itself. beginSleep (process lock held) arms the
    // hand-shake; sleep (lock released) sleeps on the thread's own word, or on `futexWord` when
    // set, until woken or `timeout` (relative; null: no limit) passes, unless woken since
    // arming; endSleep (process lock held) disarms it.
    void beginSleep(std::atomic<std::uint32_t>* word, std::uint32_t expected) noexcept;
    void sleep(const timespec* timeout) noexcept;
    // As sleep, also watching `watch`'s descriptor (never with a futex word); returns what poll
    // saw on it (0: woken otherwise or timed out).
    short sleepWatching(const timespec* timeout, const DescriptorWatch& watch) noexcept;
    // Stops counting as asleep without the process lock, so that wakes made meanwhile (by this
    // thread's own work, say) cost no system call; endSleep still follows under the lock.
    void stopSleeping() noexcept { wakeState_.store(kIdle, std::memory_order_release); }
    void endSleep() noexcept;

    // Process lock held: wakes the thread if it sleeps or is about to. Costs a system call only
    // when the thread has really gone to sleep; under a ProcessGuard that call is made after
    // the lock is released.
    void wake() noexcept;

    const ThreadId tid;

    // A queued call, with the object that queued it (a timer) when it may be taken back.
    struct Apc {
        std::function<void()> routine;
        const void* source = nullptr;
    };

    // Process lock held: takes back the calls that `source` queued; the caller destroys them
    // after releasing the lock.
    std::vector<std::function<void()>> withdrawApcs(const void* source);

    // Process lock.
    std::deque<Apc> apcs;
    std::vector<std::shared_ptr<Object>> ownedMutexes;
    bool alertableWait = false;  // in an alertable wait: queued APCs wake it
    bool retired = false;

  private:
    friend class ProcessGuard;
    void ring() noexcept;  // the system call of a wake

    enum : int { kIdle, kArmed, kSleeping, kNotified };
    std::atomic<int> wakeState_{kIdle};
    int wakeFd_ = -1;  // eventfd; set under the process lock, then only read
    std::atomic<std::uint32_t>* futexWord_ = nullptr;  // process lock
    std::uint32_t futexExpected_ = 0;                  // process lock
    std::atomic<int> ringsInFlight_{0};  // wakes decided but not yet made: keep wakeFd_ open
    // A sleep that watches no descriptor sleeps on this word (one system call, where the wake
    // descriptor would take a poll and a read when the sleep has a limit).
    std::atomic<std::uint32_t> ownWord_{0};
    std::atomic<bool> sleepsOnOwnWord_{false};  // the latest sleep's kind: what ring() wakes
};

// Holds the process lock like std::lock_guard. Wake-ups decided while it is held are made after
// it is released, so a woken thread does not find the lock still held by the thread that woke
// it (on a busy machine the woken thread often preempts its waker inside that system call).
class ProcessGuard {
  public:
    ProcessGuard();
    ~ProcessGuard();
    ProcessGuard(const ProcessGuard&) = delete;
    ProcessGuard& operator=(const ProcessGuard&) = delete;
};

// Process lock held: queues `routine` to `thread` and wakes it if it waits alertably.
void queueApcLocked(ThreadState& thread, std::function<void()> routine,
                    const void* source = nullptr);

// Runs the calling thread's queued APCs, oldest first, without the process lock; returns
// whether any ran.
bool runApcs(ThreadState& self);

}  // namespace kova::sync::detail
