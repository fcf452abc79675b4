// Waitable kernel objects, waits, per-thread APC queues and waitable timers: what the system's
// classes expect of Win32 synchronisation. Not for I/O (see kova/io) and not a general-purpose
// concurrency library: it keeps the Win32 rules (ownership, abandonment, alertable waits).
//
// Every object is reached through a handle class that holds a counted reference; copying a handle
// duplicates it, and the object lives until its last handle (and every wait on it) is gone.
// All handle classes are safe to use from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>

#include "kova/error.h"

namespace kova::sync {

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitAbandoned0 = 0x80;
inline constexpr std::uint32_t kWaitIoCompletion = 0xC0;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;
inline constexpr std::size_t kMaximumWaitObjects = 64;

using ThreadId = std::uint32_t;  // kernel thread id (gettid)

// The calling thread's kernel thread id, as trace lines print it.
ThreadId currentThreadId() noexcept;
// The process id, cached (getpid is a system call each time) and refreshed in a forked child.
std::uint32_t currentProcessId() noexcept;

namespace detail {
class Object;  // shared state of one kernel object; defined by the implementation
}

// Base of every handle that a wait accepts. A default-constructed handle is invalid.
class Waitable {
  public:
    Waitable() = default;
    bool valid() const noexcept { return static_cast<bool>(object_); }
    explicit operator bool() const noexcept { return valid(); }
    // Drops this handle's reference (CloseHandle); waits in progress keep the object alive.
    void close() noexcept { object_.reset(); }
    const std::shared_ptr<detail::Object>& object() const noexcept { return object_; }

  protected:
    explicit Waitable(std::shared_ptr<detail::Object> object) : object_(std::move(object)) {}
    std::shared_ptr<detail::Object> object_;
};

enum class ResetMode { Manual, Auto };

// For every create function: an empty name makes a private object. A non-empty name makes a
// system-wide object shared by every process on the machine (under the same system root);
// when the name exists, the existing object is opened and lastError() is 183, otherwise 0.
// A name already used by an object of another kind fails with 6 (invalid handle).

class Event : public Waitable {
  public:
    Event() = default;
    static Event create(ResetMode mode, bool initialState, std::string_view name = {});
    static Event open(std::string_view name);  // invalid handle and lastError 2 when missing
    bool set();                                // with nobody waiting this makes no system call
    bool reset();
    bool pulse();  // releases current waiters (all, or one for auto reset), leaves it reset

  private:
    using Waitable::Waitable;
};

class Mutex : public Waitable {
  public:
    Mutex() = default;
    static Mutex create(bool initialOwner, std::string_view name = {});
    static Mutex open(std::string_view name);
    // Fails with 288 (not owner) when the calling thread does not own it. Ownership is recursive:
    // each successful wait by the owner adds one level, each release removes one.
    bool release();

  private:
    using Waitable::Waitable;
};

class Semaphore : public Waitable {
  public:
    Semaphore() = default;
    static Semaphore create(std::int32_t initialCount, std::int32_t maximumCount,
                            std::string_view name = {});
    static Semaphore open(std::string_view name);
    // Fails with 298 (too many posts) when the count would exceed the maximum; with nobody
    // waiting this makes no system call.
    bool release(std::int32_t count = 1, std::int32_t* previousCount = nullptr);

  private:
    using Waitable::Waitable;
};

// A thread started by this layer; its handle is signalled when the thread's function returns.
// The thread keeps running when every handle is closed (as a Win32 thread does); the process
// joins it at exit, and join() waits for it explicitly.
class Thread : public Waitable {
  public:
    Thread() = default;
    static Thread start(std::function<std::uint32_t()> body);
    ThreadId id() const noexcept;
    // The value body returned; only meaningful once the thread has ended.
    bool exitCode(std::uint32_t* code) const;
    void join();  // waits for the end; a no-op from the thread itself

  private:
    using Waitable::Waitable;
};

// Completion routine of a waitable timer; runs as an APC of the thread that set the timer.
using TimerRoutine = std::function<void()>;

class WaitableTimer : public Waitable {
  public:
    WaitableTimer() = default;
    static WaitableTimer create(ResetMode mode, std::string_view name = {});
    // dueTime in 100-nanosecond units: negative is relative to now, positive is an absolute
    // time (100 ns units since 1601-01-01 UTC, as FILETIME). periodMs 0 means once.
    // Setting an active timer cancels it first.
    bool set(std::int64_t dueTime, std::int32_t periodMs = 0, TimerRoutine routine = {});
    bool cancel();

  private:
    using Waitable::Waitable;
};

// Waits for one or several objects (at most kMaximumWaitObjects, no duplicates).
// Returns kWaitObject0 + i (object i signalled, or all of them for waitAll),
// kWaitAbandoned0 + i (object i is a mutex whose owner ended without releasing it; the caller
// now owns it), kWaitTimeout, kWaitIoCompletion (alertable only: APCs ran), or kWaitFailed
// with lastError() set (87 bad arguments, 6 invalid handle).
// waitAll acquires every object atomically: no object is consumed unless all are.
std::uint32_t waitForMultiple(std::span<const Waitable* const> objects, bool waitAll,
                              std::uint32_t timeoutMs, bool alertable = false);
std::uint32_t waitForMultiple(std::initializer_list<const Waitable*> objects, bool waitAll,
                              std::uint32_t timeoutMs, bool alertable = false);
std::uint32_t waitForSingle(const Waitable& object, std::uint32_t timeoutMs,
                            bool alertable = false);

// Sleeps; alertable sleeps return kWaitIoCompletion as soon as APCs have run, otherwise 0.
std::uint32_t sleepEx(std::uint32_t ms, bool alertable);

// Queues `routine` to the thread with kernel id `thread` (any thread that has used this layer).
// It runs the next time that thread waits alertably. Fails (lastError 6) for an unknown thread.
bool queueApc(ThreadId thread, std::function<void()> routine);
bool queueApc(const Thread& thread, std::function<void()> routine);

// A descriptor that a sleeping wait watches on behalf of the I/O layer: a thread that waits for
// the event of an overlapped operation it started can then move that operation on itself, woken
// by the kernel directly instead of through the I/O service thread.
struct DescriptorWatch {
    int fd = -1;
    short events = 0;  // poll events
};

// Installed once by the I/O layer. `begin` is asked, without locks, when a wait is about to
// sleep: it may fill `watch` with a descriptor that concerns `objects` (the waited-for objects'
// identities) or, for an alertable wait, the thread's completion routines, and return true. `ready`
// is called, without locks, when that descriptor is ready; it returns whether to go on watching.
// `end` is called once the wait is over whenever `begin` returned true.
struct WaitWatchHooks {
    bool (*begin)(const void* const* objects, std::size_t count, bool alertable,
                  DescriptorWatch* watch);
    bool (*ready)(DescriptorWatch* watch, short revents);
    void (*end)(DescriptorWatch* watch);
};
void setWaitWatchHooks(const WaitWatchHooks* hooks) noexcept;

// Milliseconds since boot (GetTickCount semantics: wraps at 2^32).
std::uint32_t tickCount() noexcept;
std::uint64_t tickCount64() noexcept;

}  // namespace kova::sync
