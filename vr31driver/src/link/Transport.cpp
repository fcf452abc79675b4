// Stop handling and the interruptible pause shared by every transport.
#include "link/Transport.h"

#include <chrono>

namespace kova::vr31 {

void Transport::pause(std::uint32_t ms) {
    std::unique_lock lock(stopMutex_);
    stopChanged_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopRequested(); });
}

void Transport::requestStop() {
    {
        std::lock_guard lock(stopMutex_);
        stop_.store(true, std::memory_order_release);
    }
    stopChanged_.notify_all();
    wakeWaiter();
}

}  // namespace kova::vr31
