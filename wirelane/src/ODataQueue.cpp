// Append with the overflow rule, take, empty and count of the received-data queue.
#include "ODataQueue.h"

#include <chrono>
#include <thread>

#include "NetLog.h"

namespace wirelane {

namespace {

using Clock = std::chrono::steady_clock;

// An append to a full queue holds the lock this long before it clears the queue: the time the
// counting semaphore of the original design took to time out once it had been drained.
constexpr auto kOverflowPause = std::chrono::milliseconds(1000);

Clock::time_point deadlineAfter(std::uint32_t timeoutMs) {
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

void ODataQueue::published() {
    m_queued.store(static_cast<int>(m_items.size()), std::memory_order_release);
}

bool ODataQueue::bAppend(DataBlock block, std::uint32_t timeoutMs) {
    std::unique_lock lock(m_lock, std::defer_lock);
    if (!lock.try_lock_until(deadlineAfter(timeoutMs))) return false;
    if (m_items.size() >= static_cast<std::size_t>(kMaxBlocks)) {
        netLog("[ODataQueue::bAppend] Reach max count of data queue,clear...");
        // Takers wait behind the lock meanwhile, as they did behind the original's mutex.
        std::this_thread::sleep_for(kOverflowPause);
        m_items.clear();
    }
    m_items.push_back(std::move(block));
    published();
    lock.unlock();
    m_arrived.notify_one();
    return true;
}

ODataQueue::Take ODataQueue::take(DataBlock* block, std::uint32_t timeoutMs, std::size_t maxLength,
                                  std::size_t* length) {
    const auto deadline = deadlineAfter(timeoutMs);
    std::unique_lock lock(m_lock, std::defer_lock);
    if (!lock.try_lock_until(deadline)) return Take::Nothing;
    if (!m_arrived.wait_until(lock, deadline, [this] { return !m_items.empty(); }))
        return Take::Nothing;
    if (m_items.front().bytes.size() > maxLength) {
        // Refused, not lost: the block stays first. Another taker may fit it.
        if (length) *length = m_items.front().bytes.size();
        lock.unlock();
        m_arrived.notify_one();
        return Take::TooLarge;
    }
    *block = std::move(m_items.front());
    m_items.pop_front();
    published();
    const bool more = !m_items.empty();
    lock.unlock();
    if (more) m_arrived.notify_one();
    return Take::Taken;
}

bool ODataQueue::bEmpty(std::uint32_t timeoutMs) {
    std::unique_lock lock(m_lock, std::defer_lock);
    if (!lock.try_lock_until(deadlineAfter(timeoutMs))) return false;
    for (std::size_t i = 0; i < m_items.size(); ++i)
        netLog("[Wirelane] [ODataQueue::bEmpty] received data package been erased!");
    m_items.clear();
    published();
    return true;
}

int ODataQueue::count() {
    std::unique_lock lock(m_lock, std::defer_lock);
    if (!lock.try_lock_until(deadlineAfter(10))) return -1;
    return static_cast<int>(m_items.size());
}

}  // namespace wirelane
