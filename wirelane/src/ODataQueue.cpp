// Append with the overflow rule, take, empty and count of the received-data queue.
#include "ODataQueue.h"

#include "NetLog.h"

namespace wirelane {

namespace {

bool acquired(std::uint32_t waitResult) {
    // An abandoned mutex is owned all the same; its owner thread ended without releasing it.
    return waitResult == kova::sync::kWaitObject0 || waitResult == kova::sync::kWaitAbandoned0;
}

}  // namespace

ODataQueue::ODataQueue()
    : m_mutex(kova::sync::Mutex::create(false)),
      m_ready(kova::sync::Semaphore::create(0, kMaxBlocks)) {}

ODataQueue::~ODataQueue() {
    const bool locked = acquired(kova::sync::waitForSingle(m_mutex, 1000));
    m_items.clear();
    if (locked) m_mutex.release();
}

bool ODataQueue::bAppend(DataBlock block, std::uint32_t timeoutMs) {
    if (!acquired(kova::sync::waitForSingle(m_mutex, timeoutMs))) return false;
    if (m_ready.release(1)) {
        m_items.push_back(std::move(block));
        ++m_count;
    } else {
        netLog("[ODataQueue::bAppend] Reach max count of data queue,clear...");
        while (kova::sync::waitForSingle(m_ready, 1000) == kova::sync::kWaitObject0) {
        }
        m_items.clear();
        m_items.push_back(std::move(block));
        m_ready.release(1);
        m_count = 1;
    }
    m_queued.store(static_cast<int>(m_items.size()), std::memory_order_release);
    m_mutex.release();
    return true;
}

ODataQueue::Take ODataQueue::take(DataBlock* block, std::uint32_t timeoutMs, std::size_t maxLength,
                                  std::size_t* length) {
    const std::uint32_t got = kova::sync::waitForMultiple({&m_mutex, &m_ready}, true, timeoutMs);
    if (!acquired(got)) return Take::Nothing;
    if (m_items.front().bytes.size() > maxLength) {
        // Refused, not lost: the block stays first and keeps its count.
        if (length) *length = m_items.front().bytes.size();
        m_ready.release(1);
        m_mutex.release();
        return Take::TooLarge;
    }
    --m_count;
    *block = std::move(m_items.front());
    m_items.pop_front();
    m_queued.store(static_cast<int>(m_items.size()), std::memory_order_release);
    m_mutex.release();
    return Take::Taken;
}

bool ODataQueue::bEmpty(std::uint32_t timeoutMs) {
    if (!acquired(kova::sync::waitForSingle(m_mutex, timeoutMs))) return false;
    for (std::size_t i = 0; i < m_items.size(); ++i)
        netLog("[Wirelane] [ODataQueue::bEmpty] received data package been erased!");
    m_items.clear();
    m_queued.store(0, std::memory_order_release);
    while (kova::sync::waitForSingle(m_ready, 0) == kova::sync::kWaitObject0) {
    }
    m_count = 0;
    m_mutex.release();
    return true;
}

int ODataQueue::count() {
    if (!acquired(kova::sync::waitForSingle(m_mutex, 10))) return -1;
    const int n = m_count;
    m_mutex.release();
    return n;
}

}  // namespace wirelane
