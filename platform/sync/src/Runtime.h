// The process-wide part of the sync layer: the one lock over every object's state, the thread
// states by kernel id, the timer service and the threads this layer started. Torn down at
// process exit after joining those threads and the timer service.
#pragma once

#include <mutex>
#include <unordered_map>

#include "ThreadRoster.h"
#include "TimerService.h"
#include "kova/sync/sync.h"

namespace kova::sync::detail {

class ThreadState;

struct Runtime {
    Runtime() = default;
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Guards object state, wait blocks, APC queues and `threads`. Never held while user code
    // runs or while an object is destroyed by user code.
    std::mutex lock;
    std::unordered_map<ThreadId, ThreadState*> threads;  // live thread states; guarded by lock
    TimerService timers;
    ThreadRoster roster;
};

Runtime& runtime();
inline std::mutex& processLock() {
    return runtime().lock;
}

}  // namespace kova::sync::detail
