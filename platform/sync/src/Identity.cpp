// Cached kernel thread and process ids; a fork handler refreshes both in the child, whose single
// thread has a new id.
#include "Identity.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace kova::sync::detail {

namespace {
thread_local ThreadId tThreadId = 0;
std::atomic<std::uint32_t> gProcessId{0};

void refreshAfterFork() {
    tThreadId = 0;
    gProcessId.store(static_cast<std::uint32_t>(::getpid()), std::memory_order_relaxed);
}

std::uint32_t initProcessId() {
    static const bool registered = [] {
        ::pthread_atfork(nullptr, nullptr, &refreshAfterFork);
        return true;
    }();
    (void)registered;
    const auto pid = static_cast<std::uint32_t>(::getpid());
    gProcessId.store(pid, std::memory_order_relaxed);
    return pid;
}
}  // namespace

ThreadId cachedThreadId() noexcept {
    if (tThreadId == 0) tThreadId = static_cast<ThreadId>(::gettid());
    return tThreadId;
}

std::uint32_t processId() noexcept {
    const auto pid = gProcessId.load(std::memory_order_relaxed);
    return pid != 0 ? pid : initProcessId();
}

}  // namespace kova::sync::detail
