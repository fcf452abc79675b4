// The plain state of each kind of object, laid out so that it can live either inside a private
// object or in a named object's shared-memory segment. No behaviour here; see the *Object files.
#pragma once

#include <cstdint>

namespace kova::sync::detail {

enum class Kind : std::uint32_t { Event = 1, Mutex = 2, Semaphore = 3, Thread = 4, Timer = 5 };

struct EventCore {
    std::uint32_t signalled;
    std::uint32_t manualReset;
};

struct SemaphoreCore {
    std::int32_t count;
    std::int32_t maximum;
};

// ownerTid 0 means free. An owner is a (process, kernel thread) pair so that the same layout
// serves private and named mutexes.
struct MutexCore {
    std::uint32_t ownerPid;
    std::uint32_t ownerTid;
    std::uint32_t recursion;
    std::uint32_t abandoned;
};

union ObjectCore {
    EventCore event;
    SemaphoreCore semaphore;
    MutexCore mutex;
};

}  // namespace kova::sync::detail
