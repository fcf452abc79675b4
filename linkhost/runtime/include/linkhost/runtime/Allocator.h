// A pool of equal-sized blocks that keeps up to a given number of freed blocks for reuse, so
// steady traffic (trace records, packets) recycles memory without heap calls. Thread-safe: every
// field is guarded by the allocator's own critical section.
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
    FreeBlock* m_freeList = nullptr;  // guarded by the critical section
    std::uint32_t m_freeCount = 0;    // guarded by the critical section
    const std::uint32_t m_maxFree;
    const std::size_t m_blockSize;
};

}  // namespace linkhost
