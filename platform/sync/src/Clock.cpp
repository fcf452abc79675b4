// Tick counts since boot and the calling thread's id as the outside world sees it.
#include <time.h>

#include "Identity.h"
#include "ThreadState.h"

namespace kova::sync {

std::uint32_t currentProcessId() noexcept {
    return detail::processId();
}

ThreadId currentThreadId() noexcept {
    // Registering here lets other threads queue APCs to any thread that knows its own id.
    return detail::ThreadState::current().tid;
}

std::uint64_t tickCount64() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

std::uint32_t tickCount() noexcept {
    return static_cast<std::uint32_t>(tickCount64());
}

}  // namespace kova::sync
