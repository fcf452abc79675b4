// The per-session queue of received blocks: at most 50 blocks; an append to a full queue throws
// away everything queued and keeps only the new block. Shared between the threads that complete
// receives (the worker, and clients that take what has arrived themselves) and the client
// threads that take and empty: one lock guards the items, a condition tells takers of arrivals.
// Only this process's threads share it, so it lives outside the sync layer's process-wide lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace wirelane {

struct DataBlock {
    unsigned long socket = 0;  // the connection it came from
    std::vector<char> bytes;
};

class ODataQueue {
  public:
    static constexpr int kMaxBlocks = 50;

    ODataQueue() = default;
    virtual ~ODataQueue() = default;
    ODataQueue(const ODataQueue&) = delete;
    ODataQueue& operator=(const ODataQueue&) = delete;

    // False when the lock was not obtained within timeoutMs (the block is not queued).
    bool bAppend(DataBlock block, std::uint32_t timeoutMs);

    enum class Take { Taken, Nothing, TooLarge };
    // Removes the oldest block into *block, waiting up to timeoutMs for one. With maxLength, a
    // longer block is left first in the queue and TooLarge is returned with its length in
    // *length.
    Take take(DataBlock* block, std::uint32_t timeoutMs, std::size_t maxLength = SIZE_MAX,
              std::size_t* length = nullptr);

    // Discards every block, one "erased" log line each. False when the lock was not obtained.
    bool bEmpty(std::uint32_t timeoutMs);

    // Number of queued blocks, or -1 when the lock is not free within 10 ms.
    int count();
    // Whether no block was queued at the moment of the call, without waiting for the lock (an
    // append may be under way).
    bool bLooksEmpty() const { return m_queued.load(std::memory_order_acquire) == 0; }

  private:
    // Waits up to timeoutMs until no overflow holds the queue; false on the time-out. `lock`
    // (on m_mutex) is held on entry and on return.
    bool acquire(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs);
    // Publishes m_items.size() to bLooksEmpty; m_mutex held.
    void published();

    std::mutex m_mutex;                 // guards the fields below; held only briefly
    std::condition_variable m_changed;  // a block came, or an overflow let the queue go
    bool m_held = false;           // an overflow holds the queue for its pause, as a lock would
    std::atomic<int> m_queued{0};  // m_items.size()
    std::deque<DataBlock> m_items;
};

}  // namespace wirelane
