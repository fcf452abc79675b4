// One wait in progress: which objects, any or all, and its outcome once some thread completed
// it. Not for the wait loop (Wait.cpp) nor the objects' rules (the *Object files).
//
// Shared between threads: every field but `done` is guarded by the process lock; `done` lets the
// waiter see its outcome without taking the lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kova/sync/sync.h"

namespace kova::sync::detail {

class Object;
class ThreadState;

struct WaitBlock {
    ThreadState* thread;
    Object* const* objects;
    std::size_t count;
    bool waitAll;
    bool byProxy;   // every object may be taken by another thread for this waiter
    bool hasNamed;  // some object lives in shared memory (other processes change it unseen)
    std::uint32_t result = kWaitFailed;
    std::atomic<bool> done{false};
};

// Process lock held, no segment locked: takes the objects if the wait can be satisfied now and
// records the result; false otherwise. Never takes anything unless the whole wait succeeds.
bool tryComplete(WaitBlock& wait);

// Process lock held: after tryComplete succeeded for another thread, withdraw removes the wait
// from its objects; announce then tells the waiter. Once announced, the waiter may return and
// drop the last reference to any object, so announce comes after the signaller's last use of
// them, and never touches `wait` after marking it done.
void withdraw(WaitBlock& wait);
void announce(WaitBlock& wait);

}  // namespace kova::sync::detail
