// A pool of equal-sized blocks that keeps up to a given number of freed blocks for reuse, so
// steady traffic (trace records, packets) recycles memory without heap calls. Thread-safe: the
// free list is guarded by the allocator's own critical section. On request, each thread that
// allocates keeps a small stash of free blocks of its own, refilled a batch at a time, so that
// threads allocating while another frees (trace calls and the log's writer) rarely meet on the
// lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "linkhost/runtime/SyncObjects.h"

namespace linkhost {

class CAllocator : public CCriticalSection {
  public:
    // The block size is never less than 8 bytes (a free block holds the free-list link).
    CAllocator(std::size_t blockSize, std::uint32_t maxFree);
    ~CAllocator() override;

    // Blocks a thread's stash holds at most, and takes from the free list at a time.
    static constexpr std::uint32_t kStashBlocks = 32;
    // Turns the per-thread stashes on; call before the allocator is shared. A thread's stash
    // serves the last stashing allocator it allocated from; its blocks go back to the heap when
    // the thread ends or moves to another one.
    void UseThreadStash() { m_threadStash = true; }

    const char* GetClassName() const { return "CAllocator"; }
    // A free block when there is one, otherwise a new heap block; null when the heap has none.
    void* Alloc();
    // Kept for reuse while fewer than the maximum are free, otherwise returned to the heap.
    void Free(void* block);
    // Frees several blocks under one holding of the lock.
    void FreeBatch(void* const* blocks, std::size_t count);

    std::size_t BlockSize() const { return m_blockSize; }
    std::uint32_t FreeCount();

  private:
    struct FreeBlock {
        FreeBlock* next;
    };
    void* AllocFromStash();
    // Up to `max` blocks off the free list; how many.
    std::uint32_t TakeFree(void** out, std::uint32_t max);
    FreeBlock* m_freeList = nullptr;  // guarded by the critical section
    std::uint32_t m_freeCount = 0;    // guarded by the critical section
    const std::uint32_t m_maxFree;
    const std::size_t m_blockSize;
    const std::uint64_t m_id;  // names the allocator to the stashes; never reused
    bool m_threadStash = false;
};

}  // namespace linkhost
