// Thread objects: signalled (manual reset, for good) when the thread's function returns, with
// its kernel id and exit code. Not for starting or joining threads (Thread.cpp, ThreadRoster.h).
//
// Shared between threads: tid is set once before start() returns; the rest is guarded by the
// process lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "EventObject.h"
#include "kova/sync/sync.h"

namespace kova::sync::detail {

class ThreadObject : public EventObject {
  public:
    ThreadObject() : EventObject(Kind::Thread, /*manualReset=*/true, /*initialState=*/false) {}

    // Takes the process lock: records `code` and signals the object.
    void end(std::uint32_t code);

    std::atomic<ThreadId> tid{0};
    std::atomic<bool> finished{false};  // the thread has nothing left to do but return
    std::uint32_t exitCode = 0;         // process lock
    bool ended = false;                 // process lock
};

}  // namespace kova::sync::detail
