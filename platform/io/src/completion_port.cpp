// Completion ports: a locked packet queue that overlapped completions and posts feed and that
// worker threads drain with a time-out.
#include "kova/io/completion_port.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>

#include "IoObject.h"
#include "PortState.h"

namespace kova::io {

namespace detail {

// Bumps the wakes word before the futex wake. A dequeue that already read the old value will then
// either be woken or see a changed word and not sleep at all. Count is 1 for one new packet and
// INT_MAX on close, to release every sleeper.
void PortState::wake(int count) {
    wakes.fetch_add(1, std::memory_order_release);
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&wakes), FUTEX_WAKE_PRIVATE, count,
              nullptr, nullptr, 0);
}

// Returns false once the port is closed, which post reports as an invalid handle. The futex wake
// is issued after mu is dropped, and only when some dequeue is counted as sleeping, so posts with
// no waiters make no syscall.
bool PortState::enqueue(const Packet& packet) {
    bool asleep = false;
    {
        std::lock_guard lock(mu);
        if (closed_) return false;
        packets.push_back(packet);
        asleep = sleepers > 0;
    }
    if (asleep) wake(1);
    return true;
}

// The deadline is fixed once before the loop. A wake-up that finds the queue still empty therefore
// sleeps only for what is left, instead of starting the full time-out again.
ErrorCode PortState::dequeue(Packet* packet, std::uint32_t timeoutMs) {
    using SteadyClock = std::chrono::steady_clock;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(mu);
    while (!closed_ && packets.empty()) {
        timespec left{};
        if (timeoutMs != sync::kInfinite) {
            const auto rest = deadline - SteadyClock::now();
            // Time is up, so report a time-out even after a wake. For example, with timeoutMs 50
            // and a wake at 60 ms that finds no packet, rest is negative here.
            if (rest <= SteadyClock::duration::zero()) return err::kWaitTimeout;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(rest).count();
            // The futex time-out is relative, so the rest is split into seconds and nanoseconds.
            // For example, 1,250,000,000 ns becomes 1 s and 250,000,000 ns.
            left.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            left.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        }
        // Read under the lock: an enqueue after it changes the word, so the sleep returns at once.
        const std::uint32_t seen = wakes.load(std::memory_order_acquire);
        // Raised before the lock is dropped, so any enqueue that runs after the unlock sees a
        // sleeper and issues a wake.
        ++sleepers;
        lock.unlock();
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&wakes), FUTEX_WAIT_PRIVATE, seen,
                  timeoutMs == sync::kInfinite ? nullptr : &left, nullptr, 0);
        // The loop rechecks after every return from the futex, because it returns on a wake, a
        // time-out, a signal, or a word that already differs from seen.
        lock.lock();
        --sleepers;
    }
    // A closed port wins over queued packets; close also empties the queue.
    if (closed_) return kErrorAbandonedWait0;
    *packet = packets.front();
    packets.pop_front();
    return err::kSuccess;
}

// Undelivered packets are dropped, and every waiter is woken so it sees closed_ and returns.
void PortState::close() {
    {
        std::lock_guard lock(mu);
        closed_ = true;
        packets.clear();
    }
    wake(INT_MAX);
}

bool PortState::closed() {
    std::lock_guard lock(mu);
    return closed_;
}

}  // namespace detail

namespace {

// Runs `body` on the handle's object under its lock while its descriptor is open (6 otherwise).
template <typename Body>
bool onOpenObject(const IoHandle& handle, Body body) {
    auto object = detail::objectOf(handle);
    // A failed objectOf returns false without setting an error here.
    if (!object) return false;
    // The lock is held across body, so the descriptor check and the body's changes cannot
    // interleave with a close of the object.
    std::lock_guard lock(object->mu);
    if (object->fd < 0) {
        setLastError(err::kInvalidHandle);
        return false;
    }
    return body(*object);
}

}  // namespace

CompletionPort CompletionPort::create(std::uint32_t) {
    // The argument is ignored. Each call makes new shared state, which copies of the port share.
    return CompletionPort(std::make_shared<detail::PortState>());
}

bool CompletionPort::associate(const IoHandle& handle, std::uintptr_t key) const {
    // A closed port accepts no new handles.
    if (!state_ || state_->closed()) {
        setLastError(err::kInvalidHandle);
        return false;
    }
    return onOpenObject(handle, [&](detail::IoObject& object) {
        // A handle joins at most one port. A second associate fails with invalid parameter, even
        // when it names the same port.
        if (object.port) {
            setLastError(err::kInvalidParameter);
            return false;
        }
        object.port = state_;
        object.portKey = key;
        return true;
    });
}

bool CompletionPort::post(std::uint32_t bytes, std::uintptr_t key, Overlapped* overlapped) const {
    // Posted packets carry status 0, so get returns true for them. Posting to a closed port fails
    // with invalid handle.
    if (!state_ || !state_->enqueue({bytes, key, overlapped, 0})) {
        setLastError(err::kInvalidHandle);
        return false;
    }
    return true;
}

bool CompletionPort::get(std::uint32_t* bytes, std::uintptr_t* key, Overlapped** overlapped,
                         std::uint32_t timeoutMs) const {
    // Cleared first, so a caller can tell a failed dequeue (still null) from a dequeued packet
    // that failed (non-null, with an error).
    if (overlapped) *overlapped = nullptr;
    if (!state_) {
        setLastError(err::kInvalidHandle);
        return false;
    }
    detail::PortState::Packet packet;
    // A time-out or a closed port comes back as the dequeue's non-zero code.
    if (const ErrorCode code = state_->dequeue(&packet, timeoutMs); code != 0) {
        setLastError(code);
        return false;
    }
    if (bytes) *bytes = packet.bytes;
    if (key) *key = packet.key;
    if (overlapped) *overlapped = packet.overlapped;
    // A failed packet still fills bytes, key and overlapped, but get returns false with that
    // status as the last error.
    if (packet.status != 0) {
        setLastError(packet.status);
        return false;
    }
    return true;
}

void CompletionPort::close() const {
    // The state is shared, so closing through any copy closes the port for all copies.
    if (state_) state_->close();
}

bool setCompletionNotificationModes(const IoHandle& handle, std::uint8_t flags) {
    // Only the skip flag is accepted; any other bit fails. Flags 0 turns skipping off.
    if (flags & ~kSkipCompletionPortOnSuccess) {
        setLastError(err::kInvalidParameter);
        return false;
    }
    return onOpenObject(handle, [&](detail::IoObject& object) {
        object.skipPortOnSuccess = (flags & kSkipCompletionPortOnSuccess) != 0;
        return true;
    });
}

bool completeReceiveNow(const IoHandle& socket, Overlapped** overlapped, std::uint32_t* bytes) {
    if (overlapped) *overlapped = nullptr;
    auto object = detail::objectOf(socket);
    if (!object) return false;
    std::unique_ptr<detail::Operation> done;
    {
        detail::ObjectLock lock(*object);
        // Each of the three conditions is required: the handle must be a socket, be on a port, and
        // have skip-on-success set.
        if (object->kind != detail::ObjectKind::Socket || !object->port ||
            !object->skipPortOnSuccess) {
            setLastError(err::kInvalidParameter);
            return false;
        }
        // Taken under the object lock; done then owns the finished operation, which is read after
        // the lock is released.
        done = object->completeReceiveForCaller();
    }
    // Nothing finished: report pending, with overlapped left null.
    if (!done) {
        setLastError(err::kIoPending);
        return false;
    }
    if (overlapped) *overlapped = done->overlapped;
    if (bytes) *bytes = done->done;
    return true;
}

}  // namespace kova::io
