// The live-object set and its no-objects signal.
#include "linkhost/comm/LiveComms.h"

namespace linkhost {

LiveComms& LiveComms::Instance() {
    // A function-local static, built on the first call and shared by every caller.
    static LiveComms set;
    return set;
}

void LiveComms::Enter(const void* object) {
    std::lock_guard lock(m_mutex);
    m_objects.insert(object);
}

void LiveComms::Leave(const void* object) {
    bool empty = false;
    {
        std::lock_guard lock(m_mutex);
        m_objects.erase(object);
        empty = m_objects.empty();
    }
    // The notify happens outside the mutex and only when this removal left the set empty. Erasing
    // an object that is not in the set changes nothing, but it still signals if the set is empty.
    if (empty) m_empty.notify_all();
}

std::size_t LiveComms::Count() const {
    std::lock_guard lock(m_mutex);
    return m_objects.size();
}

bool LiveComms::WaitEmpty(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    const auto empty = [&] { return m_objects.empty(); };
    // milliseconds::max() means waiting without a limit. Otherwise the result is whether the set
    // was empty when the wait ended, so a limit of 0 only checks.
    if (limit == std::chrono::milliseconds::max()) {
        m_empty.wait(lock, empty);
        return true;
    }
    return m_empty.wait_for(lock, limit, empty);
}

}  // namespace linkhost
