// The per-session queue of received blocks: at most 50 blocks; an append to a full queue throws
// away everything queued and keeps only the new block. Shared between the worker thread
// (appends) and client threads (takes, empties): the mutex guards the items, the semaphore
// counts them, and a take waits for both at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "kova/sync/sync.h"

namespace wirelane {

struct DataBlock {
    unsigned long socket = 0;  // the connection it came from
    std::vector<char> bytes;
};

class ODataQueue {
  public:
    static constexpr int kMaxBlocks = 50;

    ODataQueue();
    virtual ~ODataQueue();
    ODataQueue(const ODataQueue&) = delete;
    ODataQueue& operator=(const ODataQueue&) = delete;

    // False when the lock was not obtained within timeoutMs (the block is not queued).
    bool bAppend(DataBlock block, std::uint32_t timeoutMs);

    enum class Take { Taken, Nothing, TooLarge };
    // Removes the oldest block into *block. With maxLength, a longer block is left first in the
    // queue and TooLarge is returned with its length in *length.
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
    const int m_maxCount = kMaxBlocks;
    int m_count = 0;                // guarded by m_mutex
    std::atomic<int> m_queued{0};   // m_items.size(), written under m_mutex
    kova::sync::Mutex m_mutex;      // guards m_items and m_count
    kova::sync::Semaphore m_ready;  // one count per queued block
    std::deque<DataBlock> m_items;  // guarded by m_mutex
};

}  // namespace wirelane
