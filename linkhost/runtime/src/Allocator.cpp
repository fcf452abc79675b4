// Fixed-size block pool with a bounded free list.
#include "linkhost/runtime/Allocator.h"

#include <algorithm>
#include <cstdlib>

namespace linkhost {

CAllocator::CAllocator(std::size_t blockSize, std::uint32_t maxFree)
    : m_maxFree(maxFree), m_blockSize(std::max<std::size_t>(blockSize, 8)) {}

CAllocator::~CAllocator() {
    while (m_freeList) {
        FreeBlock* block = m_freeList;
        m_freeList = block->next;
        std::free(block);
    }
}

void* CAllocator::Alloc() {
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

void CAllocator::Free(void* block) {
    if (!block) return;
    {
        CAutoLock lock(*this);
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
