// Append with the overflow rule, take, empty and count of the received-data queue.
#include "ODataQueue.h"

#include <chrono>
#include <thread>

#include "NetLog.h"

namespace wirelane {

namespace {

using Clock = std::chrono::steady_clock;

// An append to a full queue holds the queue this long before it clears it: the time the
// counting semaphore of the original design took to time out once it had been drained.
constexpr auto kOverflowPause = std::chrono::milliseconds(1000);

Clock::time_point deadlineAfter(std::uint32_t timeoutMs) {
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

bool ODataQueue::acquire(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs) {
    // The clock is read only when the queue is held: reading it may cost a system call.
    if (!m_held) return true;
    return m_changed.wait_until(lock, deadlineAfter(timeoutMs), [this] { return !m_held; });
}

void ODataQueue::published() {
    m_queued.store(static_cast<int>(m_items.size()), std::memory_order_release);
}

bool ODataQueue::bAppend(DataBlock block, std::uint32_t timeoutMs) {
    std::unique_lock lock(m_mutex);
    if (!acquire(lock, timeoutMs)) return false;
    if (m_items.size() >= static_cast<std::size_t>(kMaxBlocks)) {
        netLog("[ODataQueue::bAppend] Reach max count of data queue,clear...");
        // Takers and appenders wait for the queue meanwhile, as they did for the original's
        // mutex.
        m_held = true;
        lock.unlock();
        std::this_thread::sleep_for(kOverflowPause);
        lock.lock();
        m_held = false;
        m_items.clear();
    }
    m_items.push_back(std::move(block));
    published();
    lock.unlock();
    m_changed.notify_all();
    return true;
}

ODataQueue::Take ODataQueue::take(DataBlock* block, std::uint32_t timeoutMs, std::size_t maxLength,
                                  std::size_t* length) {
    std::unique_lock lock(m_mutex);
    const auto ready = [this] { return !m_held && !m_items.empty(); };
    // The usual take finds a block there: no waiting and no clock.
    if (!ready() && !m_changed.wait_until(lock, deadlineAfter(timeoutMs), ready))
        return Take::Nothing;
    if (m_items.front().bytes.size() > maxLength) {
        // Refused, not lost: the block stays first.
        if (length) *length = m_items.front().bytes.size();
        return Take::TooLarge;
    }
    *block = std::move(m_items.front());
    m_items.pop_front();
    published();
    return Take::Taken;
}

bool ODataQueue::bEmpty(std::uint32_t timeoutMs) {
    std::unique_lock lock(m_mutex);
    if (!acquire(lock, timeoutMs)) return false;
    for (std::size_t i = 0; i < m_items.size(); ++i)
        netLog("[Wirelane] [ODataQueue::bEmpty] received data package been erased!");
    m_items.clear();
    published();
    return true;
}

int ODataQueue::count() {
    std::unique_lock lock(m_mutex);
    if (!acquire(lock, 10)) return -1;
    return static_cast<int>(m_items.size());
}

}  // namespace wirelane
