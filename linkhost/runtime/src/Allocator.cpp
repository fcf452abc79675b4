// Fixed-size block pool with a bounded free list.
#include "linkhost/runtime/Allocator.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace linkhost {
namespace {

// Ids start at 1, so a thread's fresh stash, whose owner is 0, never matches a live allocator.
std::atomic<std::uint64_t> g_nextAllocatorId{1};

// A thread's free blocks of one allocator. They are plain heap blocks, so a stash whose allocator
// is gone still frees them correctly.
struct Stash {
    std::uint64_t owner = 0;
    std::uint32_t count = 0;
    void* blocks[CAllocator::kStashBlocks];

    ~Stash() { Empty(); }
    void Empty() {
        for (std::uint32_t i = 0; i < count; ++i) std::free(blocks[i]);
        count = 0;
    }
};

// One stash per thread, shared by every allocator that uses stashes. It holds blocks of only one
// allocator at a time, the one in owner.
thread_local Stash t_stash;

}  // namespace

// The block size is raised to at least 8 so that a freed block can hold the free-list link that
// Free writes into it.
CAllocator::CAllocator(std::size_t blockSize, std::uint32_t maxFree)
    : m_maxFree(maxFree),
      m_blockSize(std::max<std::size_t>(blockSize, 8)),
      m_id(g_nextAllocatorId.fetch_add(1, std::memory_order_relaxed)) {}

CAllocator::~CAllocator() {
    while (m_freeList) {
        FreeBlock* block = m_freeList;
        m_freeList = block->next;
        std::free(block);
    }
}

void* CAllocator::Alloc() {
    if (m_threadStash) return AllocFromStash();
    {
        CAutoLock lock(*this);
        if (m_freeList) {
            FreeBlock* block = m_freeList;
            m_freeList = block->next;
            --m_freeCount;
            return block;
        }
    }
    return std::malloc(m_blockSize);
}

void* CAllocator::AllocFromStash() {
    Stash& stash = t_stash;
    // A stash still holding another allocator's blocks frees them to the heap first. A thread that
    // alternates between two stash allocators therefore empties and refills its stash on each
    // switch.
    if (stash.owner != m_id) {
        stash.Empty();
        stash.owner = m_id;
    }
    // One lock takes up to kStashBlocks blocks from the shared free list. Only when both the stash
    // and that list are empty is a fresh heap block made.
    if (stash.count == 0) stash.count = TakeFree(stash.blocks, kStashBlocks);
    if (stash.count != 0) return stash.blocks[--stash.count];
    return std::malloc(m_blockSize);
}

std::uint32_t CAllocator::TakeFree(void** out, std::uint32_t max) {
    CAutoLock lock(*this);
    std::uint32_t n = 0;
    for (; n < max && m_freeList; ++n) {
        out[n] = m_freeList;
        m_freeList = m_freeList->next;
    }
    m_freeCount -= n;
    return n;
}

void CAllocator::Free(void* block) {
    if (!block) return;
    {
        CAutoLock lock(*this);
        // Blocks beyond m_maxFree go back to the heap, so with maxFree 0 nothing is ever kept.
        if (m_freeCount < m_maxFree) {
            auto* free = static_cast<FreeBlock*>(block);
            free->next = m_freeList;
            m_freeList = free;
            ++m_freeCount;
            return;
        }
    }
    std::free(block);
}

void CAllocator::FreeBatch(void* const* blocks, std::size_t count) {
    std::size_t kept = 0;
    {
        CAutoLock lock(*this);
        // Keeps blocks from the front of the batch until the list is full. The rest are freed
        // after the lock is dropped.
        for (; kept < count && m_freeCount < m_maxFree; ++kept) {
            auto* free = static_cast<FreeBlock*>(blocks[kept]);
            free->next = m_freeList;
            m_freeList = free;
            ++m_freeCount;
        }
    }
    for (std::size_t i = kept; i < count; ++i) std::free(blocks[i]);
}

std::uint32_t CAllocator::FreeCount() {
    CAutoLock lock(*this);
    return m_freeCount;
}

}  // namespace linkhost
