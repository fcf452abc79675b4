// Posting and waiting for a send's completion.
#include "SendSignal.h"

#include <chrono>

#include "kova/sync/sync.h"

namespace wirelane {

// The flag is set under the lock and stays set until rearm, so a sender that starts waiting only
// after the post still returns true.
void SendSignal::post() {
    {
        std::lock_guard guard(m_lock);
        m_posted = true;
    }
    m_changed.notify_all();
}

void SendSignal::rearm() {
    std::lock_guard guard(m_lock);
    m_posted = false;
}

// The predicate makes spurious wake-ups harmless and lets a post that came before the wait count.
bool SendSignal::waitFor(std::uint32_t timeoutMs) {
    std::unique_lock guard(m_lock);
    const auto posted = [this] { return m_posted; };
    if (timeoutMs == kova::sync::kInfinite) {
        m_changed.wait(guard, posted);
        return true;
    }
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), posted);
}

}  // namespace wirelane
